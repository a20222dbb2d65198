#pragma once

#include "tests/FreePort.h"
#include "tests/WaitUntil.h"

#include "helper/service/PrinterService.h"
#include "helper/service/PrinterServiceDelegate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vc::test {

// Lets the event loop run for a while (for "nothing else happens" checks).
inline void spin(int msecs)
{
    waitUntil([] { return false; }, msecs);
}

// Stands in for the print server: offers what the test says and records what arrives.
class RecordingDelegate : public PrinterServiceDelegate {
public:
    QList<OfferedService> services;
    int availableServicesCalls = 0;
    QList<QVariantMap> dictionaries;
    QList<PrinterTransferInfo> transferInfos;
    bool allOnMainThread = true;

    QList<OfferedService> availableServices(PrinterService&) override
    {
        ++availableServicesCalls;
        return services;
    }
    void didReceiveDictionary(PrinterService&, const QVariantMap& dictionary, const PrinterTransferInfo& info) override
    {
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        dictionaries.append(dictionary);
        transferInfos.append(info);
    }
};

// A plain client on loopback: a blocking socket on a thread of its own, so that a large
// printout is written while the service reads it on the test's event loop. It connects from
// the given loopback source address (127.0.0.2 and so on stand for other machines).
class PlainClient {
public:
    explicit PlainClient(int port, const QByteArray& source = QByteArray())
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.isEmpty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.constData(), &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PlainClient()
    {
        if (m_writer.joinable())
            m_writer.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    // How the helper's log lines name this client ("127.0.0.1:41234").
    QString name() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(local.sin_port));
    }

    // Writes everything, then closes the sending side (the end of the printout).
    void send(QByteArray data, bool endStream = true)
    {
        m_writer = std::thread([this, data = std::move(data), endStream] {
            qsizetype at = 0;
            while (at < data.size()) {
                const ssize_t written = ::send(m_fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
                if (written <= 0)
                    break;
                at += written;
            }
            m_written = at;
            if (endStream)
                ::shutdown(m_fd, SHUT_WR);
            m_done = true;
        });
    }
    // Writes the data a piece at a time, one piece per interval, then closes the sending side.
    void sendPaced(QByteArray data, qsizetype piece, std::chrono::milliseconds interval)
    {
        m_writer = std::thread([this, data = std::move(data), piece, interval] {
            for (qsizetype at = 0; at < data.size(); at += piece) {
                if (at > 0)
                    std::this_thread::sleep_for(interval);
                const qsizetype size = std::min(piece, data.size() - at);
                if (::send(m_fd, data.constData() + at, size_t(size), MSG_NOSIGNAL) != ssize_t(size))
                    break;
                m_written += size;
            }
            ::shutdown(m_fd, SHUT_WR);
            m_done = true;
        });
    }
    bool done() const { return m_done; }
    qsizetype written() const { return m_written; }

    // True once the service closed the connection (a read sees the end or a reset).
    bool closedByPeer()
    {
        char byte;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::thread m_writer;
    std::atomic<bool> m_done{false};
    std::atomic<qsizetype> m_written{0};
};


} // namespace vc::test
