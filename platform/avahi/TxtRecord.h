#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

struct AvahiStringList;

namespace vc::avahi {

// A TXT record as key/value byte strings in the order they go on the wire. Values may hold any
// bytes (a binary property list, say); keys are printable text without '='.
using TxtRecord = QList<std::pair<QByteArray, QByteArray>>;

// Largest "key=value" entry a TXT record can carry (its length is one byte on the wire).
inline constexpr qsizetype kMaximumTxtEntry = 255;

// Why the record cannot be published as it is, or nothing when it can.
std::optional<QString> txtRecordProblem(const TxtRecord& record);

// Avahi's string list that puts the record on the wire in its order. Avahi lists run last entry
// first (avahi_string_list_add prepends and serialising walks from the back), so the list's head
// is the record's last entry. The caller frees it with avahi_string_list_free.
AvahiStringList* toStringList(const TxtRecord& record);
// A resolver's list, which (unlike the lists built for publishing) runs in wire order.
TxtRecord fromStringList(const AvahiStringList* list);
// The record from TXT record data as it is on the wire; nothing when an entry runs past the end.
std::optional<TxtRecord> parseTxtData(const QByteArray& data);

} // namespace vc::avahi
