#include "ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::PlainClient;
using vc::test::waitUntil;

namespace {

class PlainConnections : public ::testing::Test {
protected:
    void start(const PlainConnectionLimits& limits = {})
    {
        service.setConnectionLimits(limits);
        service.startService();
        ASSERT_TRUE(service.isListening());
    }

    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    vc::test::RecordingDelegate delegate;
    PrinterService service{&delegate, defaults};
};

const QVariantMap kPrintout{
    {QStringLiteral("serviceIdentifier"), QStringLiteral("printToDefault")},
    {QStringLiteral("title"), QStringLiteral("Report")},
    {QStringLiteral("fileData"), QByteArray("%PDF-1.4\n...")},
    {QStringLiteral("protocolVersion"), qint64(1)},
};

QByteArray nested(int depth)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

} // namespace

TEST_F(PlainConnections, onlyADictionaryReachesTheDelegate)
{
    struct Case {
        QByteArray stream;
        bool delivered;
        const char* why;
    };
    const Case cases[] = {
        {*plist::encode(kPrintout, plist::Format::Binary), true, "binary property list"},
        {*plist::encode(kPrintout, plist::Format::Xml), true, "XML property list"},
        {QByteArray(), false, "connected and closed without a byte"},
        {QByteArray("%PDF-1.4 this is not a property list"), false, "not a property list"},
        {*plist::encode(QVariantList{kPrintout}, plist::Format::Binary), false, "an array holding a printout"},
        {nested(1000), false, "nested 1,000 deep, refused before parsing"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        delegate.dictionaries.clear();
        QSignalSpy willReceive(&service, &PrinterService::willReceivePrintout);
        QSignalSpy didReceive(&service, &PrinterService::didReceivePrintout);
        PlainClient client(service.port());
        ASSERT_TRUE(client.connected());
        client.send(c.stream);
        ASSERT_TRUE(waitUntil([&] { return didReceive.size() == 1; }));
        EXPECT_EQ(willReceive.size(), 1);
        // The helper answers nothing and closes.
        EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }));
        EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
        ASSERT_EQ(delegate.dictionaries.size(), c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_EQ(delegate.dictionaries.at(0), kPrintout);
            const PrinterTransferInfo& info = delegate.transferInfos.last();
            EXPECT_FALSE(info.secure);
            EXPECT_FALSE(info.knownSender);
            EXPECT_FALSE(info.identityChanged);
            EXPECT_TRUE(info.senderIdentifier.isEmpty());
        }
    }
    EXPECT_TRUE(delegate.allOnMainThread);
}

TEST_F(PlainConnections, aSilentPeerIsClosedWhenIdle)
{
    using namespace std::chrono_literals;
    // Without a limit a peer that never sends nor closes would keep its connection for ever.
    start({.maximumConnections = 8, .idleTimeout = 150ms, .totalTimeout = 10s});
    log::Capture capture;
    PlainClient client(service.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }, 3000));
    EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
    EXPECT_TRUE(capture.contains(QStringLiteral("Closing a plain connection that sent nothing for 0.15 seconds")));
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}

TEST_F(PlainConnections, aTricklingPeerIsClosedAfterTheTotalTime)
{
    using namespace std::chrono_literals;
    start({.maximumConnections = 8, .idleTimeout = 5s, .totalTimeout = 300ms});
    log::Capture capture;
    PlainClient client(service.port());
    ASSERT_TRUE(client.connected());
    // Half a printout and then nothing more, well inside the idle limit.
    const QByteArray printout = *plist::encode(kPrintout, plist::Format::Binary);
    client.send(printout.left(printout.size() / 2), false);
    EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }, 3000));
    EXPECT_TRUE(capture.contains(QStringLiteral("Closing a plain connection that was open for 0.3 seconds")));
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}

TEST_F(PlainConnections, theNinthConcurrentConnectionIsClosedAtOnce)
{
    start();
    std::vector<std::unique_ptr<PlainClient>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<PlainClient>(service.port()));
        ASSERT_TRUE(held.back()->connected());
        // One at a time: the listen backlog is 1.
        ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == i + 1; }));
    }
    log::Capture capture;
    PlainClient ninth(service.port());
    ASSERT_TRUE(ninth.connected());
    EXPECT_TRUE(waitUntil([&] { return ninth.closedByPeer(); }, 2000));
    EXPECT_TRUE(capture.contains(QStringLiteral("Too many plain connections")));
    EXPECT_EQ(service.connectionCount(), 8);
    for (const auto& client : held)
        EXPECT_FALSE(client->closedByPeer());

    // Once one of the eight finished, a new printout is served again.
    held.front()->send(*plist::encode(kPrintout, plist::Format::Binary));
    ASSERT_TRUE(waitUntil([&] { return delegate.dictionaries.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == 7; }));
    PlainClient next(service.port());
    next.send(*plist::encode(kPrintout, plist::Format::Xml));
    EXPECT_TRUE(waitUntil([&] { return delegate.dictionaries.size() == 2; }));
}

TEST_F(PlainConnections, largestPrintoutIsAcceptedAndOneByteMoreIsDropped)
{
    // A real-size stream: 268,435,456 bytes exactly, made of one large data value.
    constexpr qint64 limit = PrinterService::kMaximumPrintoutSize;
    QVariantMap printout = kPrintout;
    qint64 dataSize = limit - 200;
    QByteArray stream;
    for (int attempt = 0; attempt < 4 && stream.size() != limit; ++attempt) {
        printout[QStringLiteral("fileData")] = QByteArray(qsizetype(dataSize), 'x');
        stream = *plist::encode(printout, plist::Format::Binary);
        dataSize += limit - stream.size();
    }
    printout.clear();
    ASSERT_EQ(stream.size(), limit);
    start();
    {
        PlainClient client(service.port());
        client.send(stream);
        ASSERT_TRUE(waitUntil([&] { return !delegate.dictionaries.isEmpty(); }, 60000));
        EXPECT_EQ(delegate.dictionaries.at(0).value(QStringLiteral("fileData")).toByteArray().size(), dataSize - (limit - stream.size()));
        delegate.dictionaries.clear();
    }
    log::Capture capture;
    stream.append('x');
    PlainClient client(service.port());
    client.send(std::move(stream));
    EXPECT_TRUE(waitUntil([&] { return capture.contains(QStringLiteral("Dropping printout larger than 268435456 bytes")); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
    vc::test::spin(100);
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}
