#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// What a sender says about itself is outside input: it ends up in alerts and in the senders'
// trust store, so it is cleaned before anyone sees it.
namespace vc::SecureTransferText {

// Control characters are those of Unicode categories Cc and Cf.
bool containsControlCharacters(const QString& text);
QString removingControlCharacters(const QString& text);

// A name to show: control characters removed, trimmed, at most 80 user-perceived characters
// (a longer one is cut and ends in "…"). None for a value that is not text or ends up empty.
std::optional<QString> sanitizedSenderName(const QVariant& value);

// An identifier to pin by: trimmed, 1 to 128 user-perceived characters, no control character.
// None otherwise; a sender without one is never pinned.
std::optional<QString> sanitizedSenderIdentifier(const QVariant& value);

inline constexpr qsizetype kMaximumSenderNameLength = 80;
inline constexpr qsizetype kMaximumSenderIdentifierLength = 128;

} // namespace vc::SecureTransferText
