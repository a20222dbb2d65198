#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace vc::plist {

// A keyed-archive object reference.
struct Uid {
    quint64 value = 0;
    friend bool operator==(const Uid& a, const Uid& b) { return a.value == b.value; }
    friend bool operator!=(const Uid& a, const Uid& b) { return a.value != b.value; }
};

enum class Format { Binary, Xml };

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 UTC), which dates in
// property lists and the timestamps peers exchange count from.
inline constexpr qint64 kEpochOffset = 978307200;

// Decodes an XML or binary property list. The bytes may come from the network: nesting deeper
// than maxDepth (and other shapes that would make the parser blow up) is refused before the
// parser sees them. On failure returns nothing and, when asked, says why in error.
//   dict -> QVariantMap, array -> QVariantList, string -> QString, data -> QByteArray,
//   integer -> qint64, real -> double, bool -> bool, date -> QDateTime (UTC), uid -> Uid.
std::optional<QVariant> decode(const QByteArray& bytes, int maxDepth = 64, QString* error = nullptr);
// The same, taking the bytes over: they are let go as soon as the parser has read them, so that
// a large list is not held three times (bytes, parse tree, values) while its values are made.
std::optional<QVariant> decode(QByteArray&& bytes, int maxDepth = 64, QString* error = nullptr);

// Nothing when the value (or something inside it) has no property-list form.
std::optional<QByteArray> encode(const QVariant& value, Format format = Format::Binary);

} // namespace vc::plist

Q_DECLARE_METATYPE(vc::plist::Uid)
