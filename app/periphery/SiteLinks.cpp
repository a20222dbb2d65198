/*
 * Builds the web addresses the program offers from one configured host. The constructor either
 * accepts the host as a whole or leaves m_base invalid, and the public address methods go through
 * page, which answers an empty URL in that case.
 */
#include "app/periphery/SiteLinks.h"

#include "support/BuildSettings.h"

#include <QUrlQuery>

namespace vc {

SiteLinks SiteLinks::fromBuildSettings()
{
    return SiteLinks(QString::fromUtf8(BuildSettings::siteHost.data(), BuildSettings::siteHost.size()));
}

SiteLinks::SiteLinks(const QString& host)
{
    if (host.isEmpty())
        return;
    // A setting such as "example.com/x?" or "user@example.com" would otherwise change what every
    // address means; only the host (and port) is taken, and anything more makes it unset.
    const QUrl base(QStringLiteral("https://%1/").arg(host), QUrl::StrictMode);
    // Comparing the authority with the input catches what the other tests let through, so a host
    // has to be written as QUrl gives it back: "example.com:8443" passes, "Example.com" does not
    // because QUrl lower-cases hosts.
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.path() != QLatin1String("/")
        || base.hasQuery() || base.hasFragment() || base.authority() != host)
        return;
    m_base = base;
}

QUrl SiteLinks::page(const QString& path) const
{
    if (!isConfigured())
        return {};
    QUrl url = m_base;
    // The path needs its leading slash; QUrl treats a host followed by a relative path as invalid.
    url.setPath(path);
    return url;
}

QUrl SiteLinks::updateFeed() const
{
    return page(QStringLiteral("/Vellumcast/updates/linux4.json"));
}

QUrl SiteLinks::newsFeed() const
{
    return page(QStringLiteral("/Vellumcast/updates/news4.xml"));
}

QUrl SiteLinks::versionHistory() const
{
    return page(QStringLiteral("/Vellumcast/releases/archives4.html"));
}

QUrl SiteLinks::privacyPolicy() const
{
    return page(QStringLiteral("/privacy/"));
}

QUrl SiteLinks::webSupport() const
{
    return page(QStringLiteral("/support/"));
}

QUrl SiteLinks::newsletterSignUp() const
{
    QUrl url = page(QStringLiteral("/newsletter/"));
    // Adding a query to an empty URL would make it non-empty, and callers could no longer tell
    // that the site is not set up.
    if (url.isEmpty())
        return url;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("referrer"), QStringLiteral("Vellumcast"));
    url.setQuery(query);
    return url;
}

QUrl SiteLinks::productPage(Product product) const
{
    switch (product) {
    case Product::vellumcast:
        return page(QStringLiteral("/Vellumcast/"));
    case Product::fernlark:
        return page(QStringLiteral("/fernlark/"));
    case Product::pebbleway:
        return page(QStringLiteral("/pebbleway/"));
    case Product::mossbank:
        return page(QStringLiteral("/mossbank/"));
    }
    return {};
}

} // namespace vc
