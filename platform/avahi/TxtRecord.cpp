#include "platform/avahi/TxtRecord.h"

#include <avahi-common/strlst.h>

namespace vc::avahi {

namespace {

std::pair<QByteArray, QByteArray> splitEntry(const QByteArray& entry)
{
    const qsizetype equals = entry.indexOf('=');
    if (equals < 0)
        return {entry, QByteArray()};
    return {entry.left(equals), entry.mid(equals + 1)};
}

} // namespace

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
    // Avahi keeps its lists last entry first: each add prepends, and the wire (and the daemon,
    // through D-Bus) gets them in the order they were added.
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : record)
        list = avahi_string_list_add_pair_arbitrary(list, key.constData(),
                                                    reinterpret_cast<const uint8_t*>(value.constData()),
                                                    size_t(value.size()));
    return list;
}

TxtRecord fromStringList(const AvahiStringList* list)
{
    TxtRecord record;
    for (const AvahiStringList* item = list; item; item = item->next)
        record.append(splitEntry(QByteArray(reinterpret_cast<const char*>(item->text), qsizetype(item->size))));
    return record;
}

std::optional<TxtRecord> parseTxtData(const QByteArray& data)
{
    TxtRecord record;
    qsizetype at = 0;
    while (at < data.size()) {
        const qsizetype length = uchar(data.at(at));
        if (at + 1 + length > data.size())
            return std::nullopt;
        // A lone zero byte is how an empty record is written.
        if (length > 0)
            record.append(splitEntry(data.mid(at + 1, length)));
        at += 1 + length;
    }
    return record;
}

} // namespace vc::avahi
