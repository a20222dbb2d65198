// The update checker's readers of what the maker's server sends: the update feed, the news
// feed and the newsletter answer header. Every input gives an answer, and whatever it names is
// an https:// page or nothing.
#include "app/periphery/UpdateChecker.h"
#include "app/periphery/UpdaterHooks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void requireSecure(const QUrl& url)
{
    if (!url.isEmpty() && url.scheme() != QLatin1String("https"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto update = vc::parseUpdateFeed(bytes)) {
        requireSecure(update->notesUrl);
        requireSecure(update->downloadUrl);
        if (update->downloadUrl.isEmpty() || update->version.isEmpty())
            std::abort();
    }
    if (const auto news = vc::parseNewsFeed(bytes)) {
        for (const vc::NewsItem& item : *news) {
            requireSecure(item.link);
            if (item.identifier.isEmpty())
                std::abort();
        }
    }
    (void)vc::textBoolValue(bytes);
    return 0;
}
