/*
 * Exercises both ends of the TLS transfer against the openssl command-line tool, so that agreement
 * on the wire does not rest on one implementation talking to itself. Certificates and keys go into
 * a temporary directory, a single QProcess runs s_client or s_server with them, and waitFor waits
 * until the process or the fixture's records show the outcome. Those records, such as received,
 * serverStates and sendResults, are shared by the cases of a test, so the looping tests clear them
 * before each case.
 */
#include "TlsLoopbackFixture.h"
#include "tests/FreePort.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc {
namespace {

using Status = SecureFrame::Status;
using ReceiveResult = SecureTransfer::ReceiveResult;
using State = Connection::State;
using namespace std::chrono_literals;

// Peers that are not ours: the openssl command-line client and server, with certificates the
// test writes out.
class OpensslPeerTest : public TlsLoopbackFixture {
protected:
    void SetUp() override
    {
        // The base comes first because TearDown runs even when this method skips or fails, and it
        // calls the base TearDown in either case.
        TlsLoopbackFixture::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "the openssl command is not installed";
        ASSERT_TRUE(m_dir.isValid());
        // Both pairs are written because openssl plays the client in some tests and the server in
        // another; it reads them from files, not from memory.
        peerIdentity.writePem(path("peer.crt").toStdString(), path("peer.key").toStdString());
        serverIdentity.writePem(path("server.crt").toStdString(), path("server.key").toStdString());
    }
    void TearDown() override
    {
        // The looping tests call this after each case and the framework calls it once more, so it
        // has to cope with a process that has already ended or was never started.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        TlsLoopbackFixture::TearDown();
    }

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // An input file replaces the pipe to the process's standard input, so a test that wants to
    // write to openssl later must leave it out. A failed assertion returns from this helper only,
    // not from the test that called it.
    void startOpenssl(const QStringList& arguments, const QString& inputFile = {})
    {
        if (!inputFile.isEmpty())
            m_process.setStandardInputFile(inputFile);
        m_process.start(QStringLiteral("openssl"), arguments);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }


    testing::TestIdentity peerIdentity = testing::TestIdentity::make("Vellumcast peer");
    QTemporaryDir m_dir;
    // Declared after the directory and therefore destroyed before it, so the process is gone when
    // its files are removed.
    QProcess m_process;
};

// The first case succeeds and each of the others changes or leaves out one thing the receiver
// insists on: the TLS version, the application protocol or the client certificate.
TEST_F(OpensslPeerTest, ReceiverAgainstOpensslClient)
{
    struct Case {
        const char* why;
        QStringList options;
        bool accepted;
    };
    const QStringList identity{"-cert", path("peer.crt"), "-key", path("peer.key")};
    const Case cases[] = {
        {"TLS 1.3 with our protocol and a certificate", QStringList{"-tls1_3", "-alpn", "vellumcast/1"} + identity, true},
        {"TLS 1.2 only", QStringList{"-tls1_2", "-alpn", "vellumcast/1"} + identity, false},
        {"another application protocol", QStringList{"-alpn", "other/1"} + identity, false},
        {"no application protocol", identity, false},
        {"no client certificate", QStringList{"-alpn", "vellumcast/1"}, false},
    };
    // With the 16-byte header the file holds 200016 bytes, well under the 1 MiB (1048576) given to
    // the receiver below.
    const Bytes payload = payloadOf(200000);
    const Bytes frame = SecureFrame::framed(payload);
    QFile frameFile(path("frame.bin"));
    ASSERT_TRUE(frameFile.open(QIODevice::WriteOnly));
    frameFile.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    frameFile.close();

    for (const Case& c : cases) {
        received.clear();
        serverStates.clear();
        serverSaw.clear();
        const quint16 port = listenAndReceive({1 << 20, 10s, 60s, 500ms});
        // The -quiet option keeps session details off standard output, so what is read there is
        // the receiver's answer alone. It also keeps s_client running after its input file ends,
        // long enough to read that answer.
        startOpenssl(QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-quiet"} + c.options,
                     frameFile.fileName());
        ASSERT_TRUE(waitFor([&] { return m_process.state() == QProcess::NotRunning; })) << c.why;
        const QByteArray answer = m_process.readAllStandardOutput();
        if (c.accepted) {
            ASSERT_EQ(received.size(), 1u) << c.why;
            // Asserted rather than expected, because the payload is dereferenced next and only an
            // accepted result is sure to have one.
            ASSERT_EQ(received[0].kind(), ReceiveResult::Kind::accepted) << c.why;
            EXPECT_EQ(*received[0].payload(), payload);
            EXPECT_EQ(answer, QByteArray(1, '\0')) << "one status byte, then a clean close";
            EXPECT_EQ(serverSaw, std::vector<Fingerprint>{fingerprintOf(peerIdentity)});
        } else {
            // The refusal is looked for on the receiving side: in TLS 1.3 a client can finish its
            // part of the handshake before the server has judged its certificate.
            ASSERT_TRUE(waitFor([&] { return contains(serverStates, State::failed); })) << c.why;
            EXPECT_TRUE(received.empty() || received[0].kind() == ReceiveResult::Kind::failed) << c.why;
            EXPECT_TRUE(answer.isEmpty()) << c.why;
        }
        TearDown();
    }
}

// Here openssl listens and the test plays the receiver by hand, reading the frame from the
// server's output and typing the status byte into its input.
TEST_F(OpensslPeerTest, SenderAgainstOpensslServer)
{
    struct Case {
        const char* why;
        QStringList options;
        bool delivered;
    };
    const Case cases[] = {
        {"TLS 1.3 with our protocol", {"-tls1_3", "-alpn", "vellumcast/1"}, true},
        {"TLS 1.2 only", {"-tls1_2", "-alpn", "vellumcast/1"}, false},
        {"another application protocol", {"-alpn", "other/1"}, false},
    };
    const Bytes payload = payloadOf(700000);
    // The QByteArray constructor copies the bytes, so the frame outlives the local vector and can
    // be compared directly with the process output.
    const QByteArray frame = [&] {
        const Bytes framed = SecureFrame::framed(payload);
        return QByteArray(reinterpret_cast<const char*>(framed.data()), static_cast<qsizetype>(framed.size()));
    }();

    for (const Case& c : cases) {
        sendResults.clear();
        clientStates.clear();
        clientSaw.clear();
        // The port is chosen beforehand because openssl has to be told it on the command line.
        const quint16 port = vc::test::freePort();
        // With -Verify the server demands a certificate from the client. No input file is passed,
        // which leaves standard input open for the status byte.
        startOpenssl(QStringList{"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-quiet", "-cert",
                                 path("server.crt"), "-key", path("server.key"), "-Verify", "1"} +
                     c.options);
        // Until the server listens the client waits and tries again each second.
        auto client = connectAndSend(port, payload);
        QByteArray got;
        if (c.delivered) {
            // Output arrives in pieces, so each poll appends what is there. Waiting for at least
            // 700016 bytes, not exactly that many, lets surplus bytes show up in the comparison.
            ASSERT_TRUE(waitFor([&] {
                got += m_process.readAllStandardOutput();
                return got.size() >= frame.size();
            })) << c.why;
            EXPECT_EQ(got, frame) << "the header and the payload byte for byte";
            EXPECT_TRUE(sendResults.empty()) << "nothing decided before the receiver answers";
            // A zero byte is the accepted status; only after it does the sender report a result,
            // and an empty optional there means no error.
            m_process.write(QByteArray(1, '\0'));
            ASSERT_TRUE(waitFor([&] { return !sendResults.empty(); })) << c.why;
            EXPECT_EQ(sendResults[0], std::nullopt) << c.why;
            EXPECT_EQ(clientSaw, std::vector<Fingerprint>{fingerprintOf(serverIdentity)});
        } else {
            ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::failed); })) << c.why;
            EXPECT_TRUE(sendResults.empty()) << c.why;
            EXPECT_TRUE(m_process.readAllStandardOutput().isEmpty()) << c.why;
        }
        client->cancel();
        TearDown();
    }
}

// One listener serves both connections, and serverSaw gains an entry when the receiver is asked
// about a certificate, so its size counts the checks.
TEST_F(OpensslPeerTest, EveryConnectionRunsAFullHandshake)
{
    // A session the client kept from a first connection must not spare the second one the
    // certificate check: the receiver is asked about the sender both times.
    const Bytes frame = SecureFrame::framed(payloadOf(100));
    QFile frameFile(path("frame.bin"));
    ASSERT_TRUE(frameFile.open(QIODevice::WriteOnly));
    frameFile.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    frameFile.close();
    const quint16 port = listenAndReceive({1 << 20, 10s, 60s, 500ms});
    const QStringList common{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-quiet", "-alpn",
                             "vellumcast/1", "-cert", path("peer.crt"), "-key", path("peer.key")};
    startOpenssl(common + QStringList{"-sess_out", path("session.pem")}, frameFile.fileName());
    // The same QProcess is started again below, and it cannot start while the earlier run is still
    // going.
    ASSERT_TRUE(waitFor([&] { return m_process.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(serverSaw.size(), 1u);
    if (!QFile::exists(path("session.pem")))
        return; // no ticket was issued at all: nothing to resume
    // Apart from offering the saved session this run matches the first, so a missing second entry
    // in serverSaw could only come from resumption.
    startOpenssl(common + QStringList{"-sess_in", path("session.pem")}, frameFile.fileName());
    ASSERT_TRUE(waitFor([&] { return m_process.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].kind(), ReceiveResult::Kind::accepted);
    EXPECT_EQ(serverSaw.size(), 2u) << "the second connection was resumed without a certificate check";
}

} // namespace
} // namespace vc
