/*
 * Prepares names from elsewhere for display: isolated() walks the text once and counts the
 * isolates left open, and plainToolTip() escapes it inside a paragraph that keeps white space.
 */
#include "support/text/ForeignText.h"

namespace vc::text {

namespace {
constexpr char16_t leftToRightIsolate = 0x2066;
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;
} // namespace

QString isolated(const QString& text)
{
    QString result;
    result.reserve(text.size() + 2);
    result.append(QChar(firstStrongIsolate));
    int open = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // The range covers the three initiators U+2066 to U+2068. With "a", a stray pop, "b",
        // U+2066, "c", the pop is dropped and one closing pop is added before the outer one.
        if (unit >= leftToRightIsolate && unit <= firstStrongIsolate) {
            ++open;
        } else if (unit == popDirectionalIsolate) {
            if (open == 0)
                continue;
            --open;
        }
        result.append(c);
    }
    for (; open > 0; --open)
        result.append(QChar(popDirectionalIsolate));
    result.append(QChar(popDirectionalIsolate));
    return result;
}

QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace vc::text
