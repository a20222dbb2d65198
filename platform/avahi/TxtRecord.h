#pragma once

#include "security/TxtRecord.h"

#include <QString>

#include <optional>

struct AvahiStringList;

namespace vc::avahi {

// Why the record cannot be published as it is, or nothing when it can: keys are printable text
// without '=', and each "key=value" string fits its one length byte.
std::optional<QString> txtRecordProblem(const TxtRecord& record);

// Avahi's string list that puts the record on the wire in its order. Avahi lists run last entry
// first (avahi_string_list_add prepends and serialising walks from the back), so the list's head
// is the record's last entry. The caller frees it with avahi_string_list_free.
AvahiStringList* toStringList(const TxtRecord& record);
// A resolver's list, which (unlike the lists built for publishing) runs in wire order, read by
// the same rules as TXT data from the network.
TxtRecord fromStringList(const AvahiStringList* list);

} // namespace vc::avahi
