/*
 * Cuts text to a limit by adding up whole graphemes until the next one would not fit; the two
 * public functions differ just in how they measure a piece.
 */
#include "support/text/TextPrefix.h"

#include <QTextBoundaryFinder>

namespace vc::text {

namespace {

template<class Measure>
QString prefixWithin(const QString& text, Measure measure, qsizetype limit)
{
    if (measure(QStringView(text)) <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype used = 0;
    // toNextBoundary() gives -1 at the end, which stops the loop. For "aé" (é as one code point)
    // and 2 bytes, "a" uses 1 and "é" would make 3, so "a" is returned.
    for (qsizetype boundary = finder.toNextBoundary(); boundary > 0; boundary = finder.toNextBoundary()) {
        used += measure(QStringView(text).mid(kept, boundary - kept));
        if (used > limit)
            break;
        kept = boundary;
    }
    return text.left(kept);
}

} // namespace

QString prefixWithinUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    return prefixWithin(text, [](QStringView s) { return s.toUtf8().size(); }, maxBytes);
}

QString prefixWithinUtf16Units(const QString& text, qsizetype maxUnits)
{
    return prefixWithin(text, [](QStringView s) { return s.size(); }, maxUnits);
}

} // namespace vc::text
