#include "platform/avahi/TxtRecord.h"

#include <avahi-common/strlst.h>

namespace vc::avahi {

std::optional<QString> txtRecordProblem(const TxtRecord& record)
{
    for (const auto& [key, value] : record) {
        if (key.isEmpty())
            return QStringLiteral("empty TXT key");
        for (const char c : key) {
            if (c == '=' || uchar(c) < 0x20 || uchar(c) > 0x7e)
                return QStringLiteral("TXT key \"%1\" holds a character keys cannot carry").arg(QString::fromLatin1(key.toPercentEncoding()));
        }
        if (key.size() + 1 + value.size() > kMaximumTxtEntry)
            return QStringLiteral("TXT entry \"%1\" is longer than %2 bytes").arg(QString::fromLatin1(key)).arg(kMaximumTxtEntry);
    }
    return std::nullopt;
}

AvahiStringList* toStringList(const TxtRecord& record)
{
    AvahiStringList* list = nullptr;
    for (auto it = record.crbegin(); it != record.crend(); ++it)
        list = avahi_string_list_add_pair_arbitrary(list, it->first.constData(),
                                                    reinterpret_cast<const uint8_t*>(it->second.constData()),
                                                    size_t(it->second.size()));
    return list;
}

TxtRecord fromStringList(const AvahiStringList* list)
{
    TxtRecord record;
    for (const AvahiStringList* item = list; item; item = item->next) {
        const QByteArray entry(reinterpret_cast<const char*>(item->text), qsizetype(item->size));
        const qsizetype equals = entry.indexOf('=');
        if (equals < 0)
            record.append({entry, QByteArray()});
        else
            record.append({entry.left(equals), entry.mid(equals + 1)});
    }
    return record;
}

} // namespace vc::avahi
