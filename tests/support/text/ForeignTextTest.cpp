#include "support/text/ForeignText.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

const QChar fsi(0x2068), pdi(0x2069), rli(0x2067), rlo(0x202E);

// Whatever a device puts in its name, the isolate we open is the one that closes last, and the
// name's own text is kept apart from it.
TEST(ForeignText, aNameCannotLeaveItsIsolate)
{
    const struct {
        QString name;
        QString shown;
        const char* why;
    } cases[] = {
        {QStringLiteral("Kitchen iPad"), QStringLiteral("Kitchen iPad"), "a plain name is only wrapped"},
        {QString(rlo) + QStringLiteral("evil"), QString(rlo) + QStringLiteral("evil"),
         "an override stays inside: the pop closes it"},
        {QStringLiteral("a") + pdi + QStringLiteral("b"), QStringLiteral("ab"),
         "a stray pop would close our isolate early"},
        {QString(rli) + QStringLiteral("x"), QString(rli) + QStringLiteral("x") + pdi,
         "an isolate the name leaves open is closed before ours"},
        {QString(rli) + QStringLiteral("x") + pdi + pdi, QString(rli) + QStringLiteral("x") + pdi,
         "a balanced isolate is kept, the extra pop dropped"},
        {QString(), QString(), "an empty name"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(vc::text::isolated(row.name), fsi + row.shown + pdi);
    }
}

// A tool tip is laid out as Qt lays out rich text: the name must come back as it was given.
TEST(ForeignText, aToolTipShowsMarkupAsText)
{
    static int argc = 1;
    static char name0[] = "tst_foreign_text";
    static char* argv[] = {name0, nullptr};
    static QGuiApplication app(argc, argv);
    const QString name = QStringLiteral("<font size=7>Big</font> & <b>bold</b>  two spaces");
    QTextDocument document;
    document.setHtml(vc::text::plainToolTip(name));
    EXPECT_EQ(document.toPlainText(), name);
}

} // namespace
