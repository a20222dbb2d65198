/*
 * Turns the untyped values a sender gives about itself into text that can be shown or used as a
 * pin. Both sanitizers first insist on a real string, then work by code point to find control
 * characters and by grapheme to measure length. They differ in strictness: a name is repaired, an
 * identifier is accepted or refused.
 */
#include "helper/secure/SecurePrintoutText.h"

#include <QTextBoundaryFinder>

namespace vc::SecureTransferText {

namespace {

// Format characters count too, such as the invisible U+200B or the direction override U+202E,
// which could make a name look like another.
bool isControl(char32_t codePoint)
{
    const auto category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Offsets (in UTF-16 units) where each user-perceived character ends, at most `limit` + 1 of
// them, so a caller can tell "exactly limit" from "more than limit" without walking the rest.
QList<qsizetype> graphemeEnds(const QString& text, qsizetype limit)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (ends.size() <= limit) {
        const qsizetype next = finder.toNextBoundary();
        // The finder gives -1 when no boundary is left, which also ends the loop for empty text.
        if (next <= 0)
            break;
        ends.append(next);
    }
    return ends;
}

// Calls f(codePoint, index, length) for each code point; a lone surrogate counts as itself.
template <class F>
void forEachCodePoint(const QString& text, F&& f)
{
    for (qsizetype i = 0; i < text.size();) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(unit, text.at(i + 1)), i, 2);
            i += 2;
        } else {
            f(char32_t(unit.unicode()), i, 1);
            ++i;
        }
    }
}

// Checks the stored type instead of converting, so a number is refused and not turned into its
// digits.
std::optional<QString> textOf(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

bool containsControlCharacters(const QString& text)
{
    bool found = false;
    forEachCodePoint(text, [&](char32_t codePoint, qsizetype, qsizetype) { found = found || isControl(codePoint); });
    return found;
}

QString removingControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    forEachCodePoint(text, [&](char32_t codePoint, qsizetype index, qsizetype length) {
        if (!isControl(codePoint))
            result.append(QStringView(text).mid(index, length));
    });
    return result;
}

std::optional<QString> sanitizedSenderName(const QVariant& value)
{
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    // Removal comes before trimming: a U+200B followed by " Ann" leaves " Ann", whose space is
    // then trimmed as well.
    const QString name = removingControlCharacters(*text).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    const auto ends = graphemeEnds(name, kMaximumSenderNameLength);
    if (ends.size() <= kMaximumSenderNameLength)
        return name;
    // The 80th end, at index 79, is a UTF-16 offset on a grapheme boundary, so the cut never
    // splits a surrogate pair or a combined character.
    return name.left(ends.at(kMaximumSenderNameLength - 1)) + QChar(0x2026);
}

std::optional<QString> sanitizedSenderIdentifier(const QVariant& value)
{
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    const QString identifier = text->trimmed();
    // Refused and not cleaned, because cleaning could make two different identifiers share one
    // pin. A line break at either end is already gone through trimming; one in the middle fails
    // here.
    if (identifier.isEmpty() || containsControlCharacters(identifier))
        return std::nullopt;
    if (graphemeEnds(identifier, kMaximumSenderIdentifierLength).size() > kMaximumSenderIdentifierLength)
        return std::nullopt;
    return identifier;
}

} // namespace vc::SecureTransferText
