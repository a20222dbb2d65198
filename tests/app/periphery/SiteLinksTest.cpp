// The web-site addresses built from the host setting.
#include "app/periphery/SiteLinks.h"

#include <gtest/gtest.h>

#include <functional>

using vc::SiteLinks;
using Product = SiteLinks::Product;

namespace {

// Each row pairs one way of getting an address out of a SiteLinks with the exact text it must give
// for the host example.com. std::function lets a pointer to a const member function and a lambda
// that supplies an argument to productPage() share the column; both are called as link(links). The
// first and last tests walk this table, so a new row is checked with a good host and with every
// bad one.
const struct {
    std::function<QUrl(const SiteLinks&)> link;
    const char* expected;
} pages[] = {
    {&SiteLinks::newsFeed, "https://example.com/Vellumcast/updates/news4.xml"},
    {&SiteLinks::versionHistory, "https://example.com/Vellumcast/releases/archives4.html"},
    {&SiteLinks::privacyPolicy, "https://example.com/privacy/"},
    {&SiteLinks::webSupport, "https://example.com/support/"},
    {&SiteLinks::newsletterSignUp, "https://example.com/newsletter/?referrer=Vellumcast"},
    {&SiteLinks::updateFeed, "https://example.com/Vellumcast/updates/linux4.json"},
    {[](const SiteLinks& l) { return l.productPage(Product::vellumcast); }, "https://example.com/Vellumcast/"},
    {[](const SiteLinks& l) { return l.productPage(Product::fernlark); }, "https://example.com/fernlark/"},
    {[](const SiteLinks& l) { return l.productPage(Product::pebbleway); }, "https://example.com/pebbleway/"},
    {[](const SiteLinks& l) { return l.productPage(Product::mossbank); }, "https://example.com/mossbank/"},
};

TEST(SiteLinksTest, everyPageIsHttpsOnTheConfiguredHost)
{
    const SiteLinks links(QStringLiteral("example.com"));
    // With an unconfigured host every row below would fail for the same reason, so the test stops
    // here instead.
    ASSERT_TRUE(links.isConfigured());
    for (const auto& page : pages)
        EXPECT_EQ(page.link(links).toString(QUrl::FullyEncoded).toStdString(), page.expected);
}

TEST(SiteLinksTest, aPortStaysWithTheHost)
{
    const SiteLinks links(QStringLiteral("127.0.0.1:8443"));
    ASSERT_TRUE(links.isConfigured());
    // The port is part of what host() returns, and it has to come through unchanged into the
    // addresses built from it.
    EXPECT_EQ(links.host(), QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(links.newsFeed().toString(), QStringLiteral("https://127.0.0.1:8443/Vellumcast/updates/news4.xml"));
}

// A host setting that carries more than a host would move every page somewhere else; it
// counts as no setting, and every address is empty.
TEST(SiteLinksTest, noHostOrMoreThanAHostGivesNoAddresses)
{
    const struct {
        const char* host;
        const char* reason;
    } cases[] = {
        {"", "not configured"},
        {"example.com/evil", "a path"},
        {"user@example.com", "user information"},
        {"example.com?x=1", "a query"},
        {"example.com#top", "a fragment"},
        {"http://example.com", "a scheme"},
        {"exa mple.com", "a space"},
        {"example.com:http", "a port that is no number"},
    };
    for (const auto& c : cases) {
        const SiteLinks links{QString::fromUtf8(c.host)};
        EXPECT_FALSE(links.isConfigured()) << c.reason;
        // An address is refused as a whole, never cut down to the usable part of the setting. The
        // expected text only names the page in the failure message here.
        for (const auto& page : pages)
            EXPECT_TRUE(page.link(links).isEmpty()) << c.reason << ": " << page.expected;
    }
}

} // namespace
