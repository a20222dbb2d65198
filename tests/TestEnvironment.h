#pragma once

// What the test command set up for this run. The command starts avahi-daemon (in a network
// namespace of its own) and cupsd only when it runs as root; without them the tests that need
// them skip themselves with the reason, so a run as a normal user still says what it left out.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace vc::test {

inline bool hasAvahi() { return !qEnvironmentVariableIsEmpty("VC_TEST_AVAHI"); }
inline bool hasCups() { return !qEnvironmentVariableIsEmpty("VC_TEST_CUPS"); }
// The second mDNS host: a network namespace joined to the tests' own, with its own system bus and
// avahi-daemon, for a peer program run there with "ip netns exec".
inline QString peerNamespace() { return qEnvironmentVariable("VC_TEST_PEER_NS"); }
inline QString peerAddress() { return qEnvironmentVariable("VC_TEST_PEER_ADDRESS"); }
inline QString peerSystemBus() { return qEnvironmentVariable("VC_TEST_PEER_BUS"); }
inline QString testPrinter() { return qEnvironmentVariable("VC_TEST_PRINTER"); }
inline QString testPrinterOutput() { return qEnvironmentVariable("VC_TEST_PRINTER_OUTPUT"); }
inline QString skipReason()
{
    const QString reason = qEnvironmentVariable("VC_TEST_SKIP_REASON");
    return reason.isEmpty() ? QStringLiteral("run through scripts/test.sh as root to start the service") : reason;
}

// Points HOME and the XDG folders of this process at a temporary folder of its own, so that
// tests running in parallel never share a shared folder, defaults file or log file.
class PrivateHome {
public:
    PrivateHome()
    {
        const QString base = m_dir.path();
        for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/config"},
                                        {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"},
                                        {"XDG_STATE_HOME", "/state"}}) {
            m_saved.append({name, qgetenv(name)});
            qputenv(name, (base + QString::fromLatin1(sub)).toUtf8());
        }
    }
    ~PrivateHome()
    {
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace vc::test

#define VC_REQUIRE_AVAHI()                                                                     \
    do {                                                                                       \
        if (!::vc::test::hasAvahi())                                                           \
            GTEST_SKIP() << "no avahi-daemon: " << ::vc::test::skipReason().toStdString();     \
    } while (0)
#define VC_REQUIRE_CUPS()                                                                      \
    do {                                                                                       \
        if (!::vc::test::hasCups())                                                            \
            GTEST_SKIP() << "no cupsd: " << ::vc::test::skipReason().toStdString();            \
    } while (0)
