// The fake device as a program of its own, for tests that need a device in another process or
// network namespace:
//   vc_fake_device --name NAME [--txt KEY=VALUE]... [--record-dir DIR] [--port-file FILE]
//                  [--close-after N | --stall | --silent] [--secure IDENTIFIER [--secure-stall]]
// It writes its port to the port file once it listens and every printout it receives to
// DIR/printout-<n>.plist. With --secure it also receives over TLS, published under the same name
// as "_vellumcast-tls._tcp" with the identifier (give the plain TXT the same identifier and
// "_vellumcast.secure=1"); with --secure-stall that receiver stops reading after the handshake.
#include "FakeDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("instance name"), QStringLiteral("name"));
    const QCommandLineOption txt(QStringLiteral("txt"), QStringLiteral("TXT entry"), QStringLiteral("key=value"));
    const QCommandLineOption recordDir(QStringLiteral("record-dir"), QStringLiteral("where printouts go"), QStringLiteral("dir"));
    const QCommandLineOption portFile(QStringLiteral("port-file"), QStringLiteral("where the port goes"), QStringLiteral("file"));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"), QStringLiteral("close after N bytes"), QStringLiteral("N"));
    const QCommandLineOption stall(QStringLiteral("stall"), QStringLiteral("never read"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("never close"));
    const QCommandLineOption secure(QStringLiteral("secure"), QStringLiteral("receive over TLS too"), QStringLiteral("identifier"));
    const QCommandLineOption secureStall(QStringLiteral("secure-stall"), QStringLiteral("stop reading after the handshake"));
    parser.addOptions({name, txt, recordDir, portFile, closeAfter, stall, silent, secure, secureStall});
    parser.process(app);

    auto behaviour = vc::test::FakeDevice::Behaviour::record;
    if (parser.isSet(closeAfter))
        behaviour = vc::test::FakeDevice::Behaviour::closeAfter;
    else if (parser.isSet(stall))
        behaviour = vc::test::FakeDevice::Behaviour::stall;
    else if (parser.isSet(silent))
        behaviour = vc::test::FakeDevice::Behaviour::silent;
    vc::test::FakeDevice device(behaviour, parser.value(closeAfter).toLongLong());
    if (!device.listen()) {
        std::fprintf(stderr, "vc_fake_device: cannot listen\n");
        return 1;
    }
    int count = 0;
    const QString folder = parser.value(recordDir);
    QObject::connect(&device, &vc::test::FakeDevice::received, [&](const QByteArray& printout) {
        if (folder.isEmpty())
            return;
        QSaveFile file(QStringLiteral("%1/printout-%2.plist").arg(folder, QString::number(++count)));
        if (file.open(QIODevice::WriteOnly) && file.write(printout) == printout.size())
            file.commit();
    });
    if (parser.isSet(name)) {
        vc::TxtRecord record;
        for (const QString& entry : parser.values(txt)) {
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            const QByteArray key = entry.left(equals < 0 ? entry.size() : equals).toUtf8();
            if (equals < 0)
                record.setWithoutValue(key.toStdString());
            else
                record.set(key.toStdString(), entry.mid(equals + 1).toUtf8().toStdString());
        }
        QString error;
        if (!device.publish(parser.value(name), record, &error)) {
            std::fprintf(stderr, "vc_fake_device: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (parser.isSet(secure)) {
        QString error;
        if (!device.listenSecure(vc::test::FakeDevice::SecureAnswer::accepted)) {
            std::fprintf(stderr, "vc_fake_device: cannot listen securely\n");
            return 1;
        }
        if (parser.isSet(secureStall))
            device.stopReadingSecurely();
        if (!device.publishSecure(parser.value(name), parser.value(secure), &error)) {
            std::fprintf(stderr, "vc_fake_device: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (parser.isSet(portFile)) {
        QSaveFile file(parser.value(portFile));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(device.port())) < 0 || !file.commit())
            return 1;
    }
    return app.exec();
}
