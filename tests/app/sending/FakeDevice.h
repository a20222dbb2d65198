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

    // How its secure receiver answers a whole frame.
    enum class SecureAnswer { accepted, tooLarge, invalid, busy, unknownByte, silent, closeWithoutByte };

    explicit FakeDevice(Behaviour behaviour = Behaviour::record, qint64 closeAfterBytes = 0, QObject* parent = nullptr);
    ~FakeDevice() override;

    // The encrypted road: a TLS receiver on loopback with a key of its own, answering every frame
    // as told; published (when asked) as "_vellumcast-tls._tcp" with the identifier.
    bool listenSecure(SecureAnswer answer);
    quint16 securePort() const;
    bool publishSecure(const QString& name, const QString& identifier, QString* error = nullptr);
    void setSecureAnswer(SecureAnswer answer);
    // From now on its secure receiver reads nothing once the handshake is done, with small
    // socket buffers, as a device that hangs mid-printout: the sender's writes soon stop.
    void stopReadingSecurely();
    // A new key for the connections that follow, as a reset device has.
    void rotateKey();
    // The SHA-256 of the key it presents now.
    Bytes secureKeyFingerprint() const;
    int secureAccepted() const;
    // Connections whose handshake completed: only those can carry a byte of a printout.
    int secureHandshakes() const;
    // The bytes of every whole frame's payload.
    qint64 secureBytesRead() const;
    // Every whole frame's payload, in the order they arrived.
    QList<QByteArray> securePayloads() const;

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
    struct Secure;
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
    std::unique_ptr<Secure> m_secure;
};

} // namespace vc::test
