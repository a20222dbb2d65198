#include "helper/printserver/PrintFileNames.h"

#include "support/Extensions.h"
#include "support/TextPrefix.h"

#include <QTextBoundaryFinder>

namespace vc {

namespace {

bool isControl(char32_t codePoint)
{
    const auto category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isBlank(QChar c)
{
    // QChar::isSpace covers U+0085, U+2028 and U+2029 besides the usual blanks and line breaks.
    return c.isSpace();
}

QString removingControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const char32_t codePoint : text.toUcs4())
        if (!isControl(codePoint))
            result.append(QString::fromUcs4(&codePoint, 1));
    return result;
}

QString trimmed(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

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

} // namespace

QString safeFileNameForTitle(const QVariant& title)
{
    QString name = title.typeId() == QMetaType::QString ? title.toString() : QString();
    name = coverFirstUnits(name, 1024);
    name = removingControlCharacters(name);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name = trimmed(name);
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    name.remove(0, dots);
    // A file name on Linux holds 255 bytes; 200 UTF-16 units of CJK text would be 600.
    name = text::prefixWithinUtf8Bytes(text::prefixWithinUtf16Units(name, 200), 200);
    if (name.isEmpty())
        return uuidString();
    return name;
}

QString pdfFileName(const QString& name)
{
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) && name.size() > 4)
        return name;
    return name + QLatin1String(".pdf");
}

QString numberedFileName(const QString& fileName, int n)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    return QStringLiteral("%1-%2%3").arg(base, QString::number(n), extension);
}

} // namespace vc
