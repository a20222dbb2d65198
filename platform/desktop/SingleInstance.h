#pragma once

#include "platform/desktop/MainAppBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace vc::desktop {

// A document printed to the print target, as the primary instance receives it.
struct PrintedDocument {
    QByteArray data;
    QString title; // the print job's title, as the printing program chose it
};

// Whether the document was added: the name it was stored under, or why it was not.
struct PrintOutcome {
    bool added = false;
    QString text;
};

// One running instance per session: the first launch owns a name on the D-Bus session bus and
// answers "Open"; a later launch hands its files to it and leaves. The same name answers the
// print target's "AddPrintout" (platform/desktop/MainAppBus.h).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process owns the name and receives openRequested
        Forwarded,  // another instance owns it and accepted the files
        Alone,      // no session bus: run on our own
        Failed      // another instance owns the name but did not take the files
    };

    static constexpr auto kInterface = mainapp::kInterface;
    static constexpr auto kObjectPath = mainapp::kObjectPath;

    explicit SingleInstance(const QString& serviceName,
                            const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Files are made absolute against the current folder before they are handed on, because
    // the other instance runs in a folder of its own.
    Role claimOrForward(const QStringList& files, QString* error = nullptr);
    QString serviceName() const { return m_serviceName; }

    // Called by the bus adaptor.
    void receive(const QStringList& files);

    using PrintHandler = std::function<PrintOutcome(const PrintedDocument&)>;
    // Takes the printed documents, each read whole from its descriptor (a regular file of at
    // most maximumSize bytes) before the handler sees it; the caller gets the handler's answer.
    // Documents that arrived before a handler was set are handed to it now, in their order.
    void setPrintHandler(qint64 maximumSize, PrintHandler handler);
    // Called by the bus adaptor: answers the call once the document is added or refused.
    void receivePrintout(int descriptor, const QString& title, const QDBusMessage& call);

Q_SIGNALS:
    void openRequested(const QStringList& files);

private:
    struct PendingPrintout {
        int descriptor; // owned until handled
        QString title;
        QDBusMessage call;
    };
    void handlePrintout(const PendingPrintout& printout);

    QString m_serviceName;
    QDBusConnection m_bus;
    bool m_registered = false;
    qint64 m_maximumPrintoutSize = 0;
    PrintHandler m_printHandler;
    QList<PendingPrintout> m_pendingPrintouts;
};

// The bytes of a regular file behind a descriptor, read from its start, or why they cannot be
// had: anything but a regular file (a pipe or socket could keep the program waiting for ever),
// more than maximumSize bytes, or a failed read.
struct DescriptorContents {
    QByteArray data;
    QString error; // empty on success
};
DescriptorContents readRegularFile(int descriptor, qint64 maximumSize);

} // namespace vc::desktop
