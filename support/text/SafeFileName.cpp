#include "support/text/SafeFileName.h"

#include "support/text/TextPrefix.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace vc::text {

namespace {

// 200 bytes of UTF-8 are never more than 200 UTF-16 units, so this bounds both measures.
constexpr qsizetype kMaxNameBytes = 200;
constexpr qsizetype kMaxTitleUnits = 1024;

// Keeps the characters that cover the first units: one that straddles the cut stays whole.
// This only bounds the work on an absurdly long title; the real cut comes later.
QString coverFirstUnits(const QString& text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(units);
    if (finder.isAtBoundary())
        return text.left(units);
    return text.left(finder.toNextBoundary());
}

bool isControl(char32_t codePoint)
{
    const auto category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString safeFileName(const QString& title, const QString& fallback)
{
    const QString covered = coverFirstUnits(title, kMaxTitleUnits);
    QString name;
    name.reserve(covered.size());
    for (const char32_t c : covered.toUcs4()) {
        if (isControl(c))
            continue;
        name.append(c == U'/' || c == U':' ? QStringLiteral("-") : QString::fromUcs4(&c, 1));
    }
    // Dots and blanks together: a blank between dots must not bring a dot back to the front.
    // QChar::isSpace covers U+0085, U+2028 and U+2029 besides the usual blanks and line breaks.
    qsizetype start = 0;
    while (start < name.size() && (name.at(start) == QLatin1Char('.') || name.at(start).isSpace()))
        ++start;
    // Trimmed after the cut too: the cut can leave a blank at the end.
    name = prefixWithinUtf8Bytes(name.mid(start), kMaxNameBytes).trimmed();
    return name.isEmpty() ? fallback : name;
}

} // namespace vc::text
