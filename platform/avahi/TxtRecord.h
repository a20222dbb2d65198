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

// Avahi's string list in the record's order (avahi_string_list_add prepends, so the list is
// built from the back). The caller frees it with avahi_string_list_free.
AvahiStringList* toStringList(const TxtRecord& record);
TxtRecord fromStringList(const AvahiStringList* list);

} // namespace vc::avahi
