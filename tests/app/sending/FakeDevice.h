#pragma once

#include "platform/avahi/ServicePublisher.h"
#include "platform/net/TcpListener.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace vc::test {

// A receiving device of our own for the sender's tests: it listens on loopback, takes plain
// printouts the way a device does, and misbehaves on request. It can also advertise itself with
// a scripted TXT record when avahi-daemon is there.
class FakeDevice : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        record,     // read to the end, keep the bytes, close
        closeAfter, // read closeAfterBytes, then close with the rest unread
        endAfter,   // read closeAfterBytes, then end its side cleanly and read the rest unkept
        stall,      // accept and never read
        silent,     // read to the end, keep the bytes, never close
    };

    explicit FakeDevice(Behaviour behaviour = Behaviour::record, qint64 closeAfterBytes = 0, QObject* parent = nullptr);
    ~FakeDevice() override;

    bool listen();
    quint16 port() const { return m_listener.port(); }
    bool publish(const QString& name, const TxtRecord& txt, QString* error = nullptr);
    bool updateTxt(const TxtRecord& txt, QString* error = nullptr) { return m_publisher.updateTxt(txt, error); }

    int accepted() const { return m_accepted; }
    // What each connection sent up to its end, in the order they ended.
    const QList<QByteArray>& printouts() const { return m_received; }
    qint64 bytesRead() const { return m_bytesRead; }

Q_SIGNALS:
    void received(const QByteArray& printout);

private:
    struct Peer;
    void serve(int fd);
    void readFrom(Peer* peer);
    void drop(Peer* peer);

    Behaviour m_behaviour;
    qint64 m_closeAfterBytes;
    net::TcpListener m_listener;
    avahi::ServicePublisher m_publisher;
    std::vector<std::unique_ptr<Peer>> m_peers;
    int m_accepted = 0;
    qint64 m_bytesRead = 0;
    QList<QByteArray> m_received;
};

} // namespace vc::test
