#include "platform/desktop/SingleInstance.h"

#include "platform/desktop/MainAppBus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::desktop {

namespace {

class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tamsel.VellumcastMac")
public:
    explicit InstanceAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance), m_instance(instance)
    {
    }

public Q_SLOTS:
    void Open(const QStringList& paths)
    {
        // Queued, so that the caller gets its answer before a copy or an alert runs.
        QMetaObject::invokeMethod(m_instance, [instance = m_instance, paths] { instance->receive(paths); },
                                  Qt::QueuedConnection);
    }

    // The answer goes out once the document is added or refused, so that the print job is
    // held when it was not added.
    QString AddPrintout(const QDBusUnixFileDescriptor& document, const QString& title, const QDBusMessage& message)
    {
        message.setDelayedReply(true);
        // The bus's own copy of the descriptor closes when this call returns.
        const int descriptor = document.isValid() ? ::fcntl(document.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        QMetaObject::invokeMethod(
            m_instance, [instance = m_instance, descriptor, title, message] {
                instance->receivePrintout(descriptor, title, message);
            },
            Qt::QueuedConnection);
        return {};
    }

private:
    SingleInstance* m_instance;
};

} // namespace

SingleInstance::SingleInstance(const QString& serviceName, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_serviceName(serviceName), m_bus(bus)
{
    new InstanceAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    for (const PendingPrintout& printout : std::as_const(m_pendingPrintouts))
        if (printout.descriptor >= 0)
            ::close(printout.descriptor);
    if (m_registered) {
        QDBusConnection bus = m_bus;
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(m_serviceName);
    }
}

void SingleInstance::receive(const QStringList& files)
{
    Q_EMIT openRequested(files);
}

void SingleInstance::setPrintHandler(qint64 maximumSize, PrintHandler handler)
{
    m_maximumPrintoutSize = maximumSize;
    m_printHandler = std::move(handler);
    if (!m_printHandler)
        return;
    const QList<PendingPrintout> pending = std::exchange(m_pendingPrintouts, {});
    for (const PendingPrintout& printout : pending)
        handlePrintout(printout);
}

void SingleInstance::receivePrintout(int descriptor, const QString& title, const QDBusMessage& call)
{
    // A program that is still starting keeps the document until it can take it.
    if (!m_printHandler) {
        m_pendingPrintouts.append({descriptor, title, call});
        return;
    }
    handlePrintout({descriptor, title, call});
}

void SingleInstance::handlePrintout(const PendingPrintout& printout)
{
    PrintOutcome outcome;
    if (printout.descriptor < 0) {
        outcome.text = tr("The print job brought no document.");
    } else {
        DescriptorContents contents = readRegularFile(printout.descriptor, m_maximumPrintoutSize);
        ::close(printout.descriptor);
        if (!contents.error.isEmpty())
            outcome.text = contents.error;
        else
            outcome = m_printHandler(PrintedDocument{std::move(contents.data), printout.title});
    }
    QDBusConnection bus = m_bus;
    bus.send(outcome.added ? printout.call.createReply(outcome.text)
                           : printout.call.createErrorReply(QString::fromLatin1(mainapp::kNotAdded), outcome.text));
}

DescriptorContents readRegularFile(int descriptor, qint64 maximumSize)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return {{}, QString::fromLocal8Bit(std::strerror(errno))};
    if (!S_ISREG(status.st_mode))
        return {{}, SingleInstance::tr("The document is not a file.")};
    const QString tooLarge = SingleInstance::tr("The document is larger than %1 bytes.").arg(maximumSize);
    if (status.st_size > maximumSize)
        return {{}, tooLarge};
    QByteArray data;
    data.resize(qsizetype(status.st_size));
    qint64 filled = 0;
    // The file may have grown since fstat (only a sealed memory file cannot): read on to its end,
    // one byte past the limit at most.
    for (;;) {
        if (filled == data.size()) {
            if (filled > maximumSize)
                return {{}, tooLarge};
            data.resize(qsizetype(std::min<qint64>(maximumSize + 1, std::max<qint64>(filled * 2, filled + 65536))));
        }
        const ssize_t got = ::pread(descriptor, data.data() + filled, size_t(data.size() - filled), off_t(filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {{}, QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maximumSize)
        return {{}, tooLarge};
    data.truncate(qsizetype(filled));
    return {std::move(data), {}};
}

SingleInstance::Role SingleInstance::claimOrForward(const QStringList& files, QString* error)
{
    QDBusConnection bus = m_bus;
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message();
        return Role::Alone;
    }
    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());

    // Two tries: the owner may quit between our failed claim and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)
            && bus.registerService(m_serviceName)) {
            m_registered = true;
            return Role::Primary;
        }
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_serviceName, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
            QStringLiteral("Open"));
        call << absolute;
        // Waiting in a local event loop lets an owner on this same thread (tests) answer; at
        // launch nothing else runs yet.
        const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Role::Forwarded;
        if (error)
            *error = reply.errorMessage();
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return Role::Failed;
    }
    return Role::Failed;
}

} // namespace vc::desktop

#include "SingleInstance.moc"
