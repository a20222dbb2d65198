#pragma once

#include <QString>
#include <QUrl>

namespace vc {

// The pages of the maker's web site, all https:// on one host. With no host, or one that is not
// a plain host name (optionally with :port), every address is empty and isConfigured() says so,
// so each feature that needs the site can tell the user it is not set up.
class SiteLinks {
public:
    enum class Product { vellumcast, fernlark, pebbleway, mossbank };

    // The host this build was configured with.
    static SiteLinks fromBuildSettings();
    explicit SiteLinks(const QString& host);

    bool isConfigured() const { return m_base.isValid(); }
    QString host() const { return m_base.authority(); }

    // The feed of the update checker, a small JSON document of ours.
    QUrl updateFeed() const;
    QUrl newsFeed() const;
    QUrl versionHistory() const;
    QUrl privacyPolicy() const;
    QUrl webSupport() const;
    QUrl newsletterSignUp() const;
    QUrl productPage(Product product) const;

private:
    QUrl page(const QString& path) const;

    QUrl m_base; // https://host/ or invalid
};

} // namespace vc
