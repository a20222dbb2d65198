// The HTTPS client against a real TLS server on loopback that answers from a script.
#include "platform/net/HttpsClient.h"

#include "HttpsTestServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using vc::net::HttpsClient;
using vc::net::HttpsResponse;
using vc::test::HttpsTestServer;
using vc::test::ScriptedResponse;
using vc::test::waitUntil;
using Error = HttpsResponse::Error;
using Kind = ScriptedResponse::Kind;

namespace {

// Gives each test its own server and a client that accepts the server's test certificate. The
// client is declared after the server and so is destroyed before it.
class HttpsClientTest : public ::testing::Test {
protected:
    HttpsClientTest() { client.setSslConfiguration(HttpsTestServer::clientConfiguration()); }

    // Runs one GET to completion; fails the test when no callback comes.
    HttpsResponse get(const QUrl& url, const vc::net::HttpHeaders& headers = {})
    {
        std::optional<HttpsResponse> response;
        client.get(url, headers, [&](const HttpsResponse& r) { response = r; });
        // An EXPECT, because this function returns a value. When the wait fails, value_or below
        // hands back a default response instead of reading an empty optional.
        EXPECT_TRUE(waitUntil([&] { return response.has_value(); }));
        return response.value_or(HttpsResponse{});
    }

    HttpsTestServer server;
    HttpsClient client;
};

TEST_F(HttpsClientTest, getExposesStatusHeadersAndBodyAndSendsTheCallersHeaders)
{
    // Answers are registered by path: the request below adds a query and still gets this one,
    // while the recorded target keeps the query.
    server.setResponse("/feed", ScriptedResponse::ok("<feed/>", {{"X-Answer", "42"}, {"tamsel-newsletter", "1"}}));
    const HttpsResponse response = get(server.url("/feed?x=1"), {{"tamsel-uuid", "abc"}, {"User-Agent", "Test/1.0"}});

    EXPECT_TRUE(response.ok()) << response.errorString.toStdString();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<feed/>");
    // Header names are looked up without regard to case, here in lower case and below in capitals.
    // A missing header gives no value, which differs from an empty one.
    EXPECT_EQ(response.header("x-answer"), "42");
    EXPECT_EQ(response.header("TAMSEL-NEWSLETTER"), "1");
    EXPECT_FALSE(response.header("missing").has_value());

    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/feed?x=1");
    EXPECT_EQ(request.header("tamsel-uuid"), "abc");
    EXPECT_EQ(request.header("user-agent"), "Test/1.0");
}

TEST_F(HttpsClientTest, postDeliversTheBodyAndItsType)
{
    // A 204 carries no body, so this also shows that ok() accepts a success status other than 200.
    server.setResponse("/api", ScriptedResponse::withStatus(204));
    std::optional<HttpsResponse> response;
    const QByteArray json = R"({"subject":"Question","body":"Hello"})";
    client.post(server.url("/api"), {{"Content-Type", "application/json"}}, json,
                [&](const HttpsResponse& r) { response = r; });
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));

    EXPECT_TRUE(response->ok()) << response->errorString.toStdString();
    EXPECT_EQ(response->status, 204);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().method, "POST");
    EXPECT_EQ(server.requests().front().body, json);
    EXPECT_EQ(server.requests().front().header("content-type"), "application/json");
}

// Anything but https:// is refused before a connection is made, and the answer still comes
// through the callback, after the call has returned.
TEST_F(HttpsClientTest, refusesEveryAddressThatIsNotHttps)
{
    // Most of these addresses point at the running server, so a refusal cannot be mistaken for a
    // server that is down.
    const struct {
        QString url;
        const char* reason;
    } cases[] = {
        {QStringLiteral("http://%1/feed").arg(server.hostAndPort()), "plain HTTP to a live server"},
        {QStringLiteral("HTTP://%1/feed").arg(server.hostAndPort()), "the scheme in capitals"},
        {QStringLiteral("ftp://%1/feed").arg(server.hostAndPort()), "another scheme"},
        {QStringLiteral("file:///etc/passwd"), "a local file"},
        {QStringLiteral("https:///feed"), "https without a host"},
        {QStringLiteral("feed"), "a relative address"},
        {QString(), "no address"},
    };
    for (const auto& c : cases) {
        std::optional<HttpsResponse> response;
        client.get(QUrl(c.url), {}, [&](const HttpsResponse& r) { response = r; });
        EXPECT_FALSE(response.has_value()) << c.reason << ": answered inside the call";
        // Stops the test if no answer came, as the next lines dereference the optional.
        ASSERT_TRUE(waitUntil([&] { return response.has_value(); })) << c.reason;
        EXPECT_EQ(response->error, Error::notHttps) << c.reason;
        EXPECT_FALSE(response->errorString.isEmpty()) << c.reason;
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// The cap holds whether the server declares the length, hides it, or never stops.
TEST_F(HttpsClientTest, cutsOffAnAnswerOverTheCap)
{
    constexpr qint64 cap = 64 * 1024;
    client.setResponseCap(cap);
    // Builds an answer of the given size. Without a declared length the client cannot know the
    // size in advance and has to count while it reads.
    const auto sized = [](qint64 size, bool declared) {
        ScriptedResponse response = ScriptedResponse::ok(QByteArray(size, 'a'));
        response.declareLength = declared;
        return response;
    };
    // An answer of 65537 bytes shows the two ways to refuse. With its length declared it is turned
    // down from the header, and the body stays empty. Undeclared, it is read up to the cap, and
    // the first 65536 bytes are kept along with the error.
    const struct {
        ScriptedResponse response;
        Error error;
        qsizetype bodySize;
        const char* reason;
    } cases[] = {
        {sized(cap, true), Error::none, cap, "exactly the cap, declared"},
        {sized(cap, false), Error::none, cap, "exactly the cap, read to the end"},
        {sized(cap + 1, true), Error::tooLarge, 0, "declared one byte over: refused before reading"},
        {sized(cap + 1, false), Error::tooLarge, cap, "undeclared, one byte over"},
        {sized(4 * cap, false), Error::tooLarge, cap, "undeclared, far over"},
        {ScriptedResponse::of(Kind::endless), Error::tooLarge, cap, "a body that never ends"},
    };
    for (const auto& c : cases) {
        server.setResponse("/big", c.response);
        const HttpsResponse response = get(server.url("/big"));
        EXPECT_EQ(response.error, c.error) << c.reason << ": " << response.errorString.toStdString();
        EXPECT_EQ(response.body.size(), c.bodySize) << c.reason;
    }
}

TEST_F(HttpsClientTest, theDefaultCapIsOneMebibyte)
{
    // No cap is set here, so the endless body is cut at the client's built-in limit.
    server.setResponse("/endless", ScriptedResponse::of(Kind::endless));
    const HttpsResponse response = get(server.url("/endless"));
    EXPECT_EQ(response.error, Error::tooLarge);
    EXPECT_EQ(response.body.size(), 1024 * 1024);
}

// Asked for the plain body only, a server that compresses anyway is handed over as it sent it,
// and the cap counts those bytes. A feed of 512 MiB of gzipped zeros used to be inflated by Qt
// until its safety check broke the reply, which then never finished: the check ended at the
// deadline with a time-out instead of at once.
TEST_F(HttpsClientTest, aCompressedAnswerIsTakenAsItCameAndNeverHoldsTheRequest)
{
    // Bounds the wait: a request that hangs ends as timedOut, which neither case accepts.
    client.setTransferTimeout(std::chrono::seconds(20));
    ScriptedResponse bomb = ScriptedResponse::gzipBomb(512LL * 1024 * 1024);
    bomb.declareLength = false; // counted, not refused by its declared size
    // Both cases depend on this size being above 64 KiB and not above the default cap. Deflate
    // shrinks zeros about a thousandfold, so 512 MiB come to roughly half a mebibyte.
    const qsizetype onTheWire = bomb.body.size();
    server.setResponse("/feed", bomb);
    const struct {
        qint64 cap;
        Error error;
        qsizetype bodySize;
        const char* reason;
    } cases[] = {
        {HttpsClient::defaultResponseCap, Error::none, onTheWire, "under the cap as it came"},
        {64 * 1024, Error::tooLarge, 64 * 1024, "over the cap as it came"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Forgets the previous case's request, so that the count below covers this one alone.
        server.clearRequests();
        client.setResponseCap(c.cap);
        const HttpsResponse response = get(server.url("/feed"));
        EXPECT_EQ(response.error, c.error) << response.errorString.toStdString();
        EXPECT_EQ(response.body.size(), c.bodySize);
        EXPECT_TRUE(response.body.startsWith("\x1f\x8b")) << "the bytes as they came, never inflated";
        ASSERT_EQ(server.requests().size(), 1);
        // Qt stops inflating replies by itself once a request carries its own Accept-Encoding
        // header, so this header also keeps the body in the form it was sent.
        EXPECT_EQ(server.requests().front().header("accept-encoding"), "identity");
    }
}

TEST_F(HttpsClientTest, aServerThatNeverAnswersTimesOut)
{
    // Short, so that the stalled request fails quickly.
    client.setTransferTimeout(std::chrono::milliseconds(300));
    server.setResponse("/stall", ScriptedResponse::of(Kind::stall));
    const HttpsResponse response = get(server.url("/stall"));
    EXPECT_EQ(response.error, Error::timedOut);
    EXPECT_TRUE(response.errorString.contains(server.hostAndPort())) << response.errorString.toStdString();
}

// Each failure is told apart, and the message names the server the user could not reach.
TEST_F(HttpsClientTest, failuresOfTheServerAreReportedAsSuch)
{
    // Each case prepares a server through its function. Status 0 means that no HTTP answer
    // arrived; the last case prepares nothing, so the server's own 404 for unknown paths is what
    // comes back.
    const struct {
        std::function<void(HttpsTestServer&)> arrange;
        Error error;
        int status;
        const char* reason;
    } cases[] = {
        {[](HttpsTestServer& s) { s.stop(); }, Error::network, 0, "server down"},
        {[](HttpsTestServer& s) { s.setResponse("/x", ScriptedResponse::of(Kind::hangUp)); }, Error::network, 0,
         "connection closed without an answer"},
        {[](HttpsTestServer& s) { s.setResponse("/x", ScriptedResponse::withStatus(503, "busy")); },
         Error::httpStatus, 503, "an error status"},
        {[](HttpsTestServer&) {}, Error::httpStatus, 404, "a path the server does not know"},
    };
    for (const auto& c : cases) {
        // A server per case, since the first case stops its server for good. The client is the
        // fixture's and is shared, so a failed request must not spoil the ones after it.
        HttpsTestServer fresh;
        c.arrange(fresh);
        const HttpsResponse response = get(fresh.url("/x"));
        EXPECT_EQ(response.error, c.error) << c.reason << ": " << response.errorString.toStdString();
        EXPECT_EQ(response.status, c.status) << c.reason;
        EXPECT_TRUE(response.errorString.contains(fresh.hostAndPort()))
            << c.reason << ": " << response.errorString.toStdString();
    }
}

// Without the test's own authority the client trusts only the system's: the server's
// certificate must be refused, and the request must never reach it.
TEST_F(HttpsClientTest, aCertificateFromAnUntrustedAuthorityIsRefused)
{
    // Built without the fixture's configuration, so it does not know the authority that signed the
    // server's certificate.
    HttpsClient systemTrust;
    server.setResponse("/feed", ScriptedResponse::ok("secret"));
    std::optional<HttpsResponse> response;
    systemTrust.get(server.url("/feed"), {}, [&](const HttpsResponse& r) { response = r; });
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    // A failed TLS handshake is reported as a network error, not under a code of its own.
    EXPECT_EQ(response->error, Error::network);
    EXPECT_TRUE(response->body.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpsClientTest, followsRedirectsThatStaySecureOnly)
{
    // Makes a 302 answer that points at the given address.
    auto redirect = [](const QString& location) {
        ScriptedResponse response = ScriptedResponse::withStatus(302);
        response.headers = {{"Location", location.toUtf8()}};
        return response;
    };
    server.setResponse("/old", redirect(server.url("/new").toString()));
    server.setResponse("/new", ScriptedResponse::ok("moved here"));
    // Points at the same host and port with the scheme changed to plain HTTP, so the scheme alone
    // is the reason for refusing it.
    server.setResponse("/downgrade", redirect(QStringLiteral("http://%1/new").arg(server.hostAndPort())));

    const HttpsResponse followed = get(server.url("/old"));
    EXPECT_TRUE(followed.ok()) << followed.errorString.toStdString();
    EXPECT_EQ(followed.body, "moved here");

    // Drops the requests for /old and /new, so that the list checked below belongs to the refused
    // redirect.
    server.clearRequests();
    const HttpsResponse refused = get(server.url("/downgrade"));
    EXPECT_EQ(refused.error, Error::insecureRedirect);
    // /new is absent: the redirect was refused before its target was asked for.
    EXPECT_EQ(server.requestedPaths(), QList<QByteArray>{"/downgrade"});
}

// An aborted request, or one whose client is gone, never calls back.
TEST_F(HttpsClientTest, abortAndDestructionEndRequestsWithoutACallback)
{
    server.setResponse("/stall", ScriptedResponse::of(Kind::stall));
    server.setResponse("/feed", ScriptedResponse::ok("feed"));
    int callbacks = 0;
    // Counts callbacks of the two requests that are ended early. Nothing runs the event loop
    // between get() and abort(), so the request ends before its answer could be delivered.
    const auto id = client.get(server.url("/stall"), {}, [&](const HttpsResponse&) { ++callbacks; });
    client.abort(id);
    // The client is idle as soon as abort() returns, without a turn of the event loop.
    EXPECT_FALSE(client.isBusy());
    client.abort(id); // a second abort of the same request is harmless

    // Held by pointer so that the client can be destroyed while its request is still open. Its
    // path has a normal answer, so a callback would come if the request lived on.
    auto doomed = std::make_unique<HttpsClient>();
    doomed->setSslConfiguration(HttpsTestServer::clientConfiguration());
    doomed->get(server.url("/feed"), {}, [&](const HttpsResponse&) { ++callbacks; });
    doomed.reset();

    // A later request on the same client still works and is the only one that calls back.
    const HttpsResponse response = get(server.url("/feed"));
    EXPECT_TRUE(response.ok()) << response.errorString.toStdString();
    // The get() above ran the event loop, which gave a stray callback the chance to arrive. That
    // request answers through its own lambda and is not counted here.
    EXPECT_EQ(callbacks, 0);
}

TEST_F(HttpsClientTest, theDefaultConfigurationReachesClientsMadeAfterwards)
{
    server.setResponse("/feed", ScriptedResponse::ok("feed"));
    // The order matters: the client is made while the test configuration is the default, and the
    // default is put back before the request is sent. The request can succeed only if the client
    // took its configuration when it was made. Putting it back at once, ahead of any assertion
    // that could end the test, also keeps the test authority from being trusted by clients in
    // other tests.
    HttpsClient::setDefaultSslConfiguration(HttpsTestServer::clientConfiguration());
    HttpsClient later;
    HttpsClient::setDefaultSslConfiguration(QSslConfiguration::defaultConfiguration());
    std::optional<HttpsResponse> response;
    later.get(server.url("/feed"), {}, [&](const HttpsResponse& r) { response = r; });
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    EXPECT_TRUE(response->ok()) << response->errorString.toStdString();
}

} // namespace
