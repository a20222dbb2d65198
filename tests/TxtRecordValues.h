#pragma once

// A TXT record's entries as Qt's byte arrays, for the tests of what the helper advertises.

#include "security/TxtRecord.h"

#include <QByteArray>

namespace vc::test {

// The key's value; empty when the key is missing or stands without a value.
inline QByteArray txtValue(const TxtRecord& record, const QByteArray& key)
{
    const TxtRecord::Entry* entry = record.find(key.toStdString());
    if (!entry || !entry->value)
        return {};
    return QByteArray(reinterpret_cast<const char*>(entry->value->data()), qsizetype(entry->value->size()));
}

inline bool txtHasKey(const TxtRecord& record, const QByteArray& key)
{
    return record.find(key.toStdString()) != nullptr;
}

} // namespace vc::test
