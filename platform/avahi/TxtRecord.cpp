#include "platform/avahi/TxtRecord.h"

#include <avahi-common/strlst.h>

namespace vc::avahi {

std::optional<QString> txtRecordProblem(const TxtRecord& record)
{
    for (const auto& [key, value] : record.entries()) {
        if (key.empty())
            return QStringLiteral("empty TXT key");
        for (const char c : key) {
            if (c == '=' || uchar(c) < 0x20 || uchar(c) > 0x7e)
                return QStringLiteral("TXT key \"%1\" holds a character keys cannot carry")
                    .arg(QString::fromLatin1(QByteArray::fromStdString(key).toPercentEncoding()));
        }
        const std::size_t length = key.size() + (value ? 1 + value->size() : 0);
        if (length > TxtRecord::maximumEntryLength)
            return QStringLiteral("TXT entry \"%1\" is longer than %2 bytes")
                .arg(QString::fromStdString(key))
                .arg(TxtRecord::maximumEntryLength);
    }
    return std::nullopt;
}

AvahiStringList* toStringList(const TxtRecord& record)
{
    // Avahi keeps its lists last entry first: each add prepends, and the wire (and the daemon,
    // through D-Bus) gets them in the order they were added.
    static const uint8_t noBytes = 0;
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : record.entries()) {
        if (!value) {
            list = avahi_string_list_add(list, key.c_str());
            continue;
        }
        // A null value would drop the '=' and turn "key=" into "key".
        list = avahi_string_list_add_pair_arbitrary(list, key.c_str(), value->empty() ? &noBytes : value->data(),
                                                    value->size());
    }
    return list;
}

TxtRecord fromStringList(const AvahiStringList* list)
{
    TxtRecord record;
    for (const AvahiStringList* item = list; item; item = item->next)
        record.appendReceived(std::span<const std::uint8_t>(item->text, item->size));
    return record;
}

} // namespace vc::avahi
