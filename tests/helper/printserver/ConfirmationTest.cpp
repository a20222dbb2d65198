/*
 * Checks the question put before a printout and the stored list of printers that print without it.
 * The alert tests hand title, printer and transfer info to one function and compare the finished
 * texts and buttons. The list tests go through a cycle: ask whether a question is needed, record
 * an answer, ask again. A changed identity cuts across both: its alert is critical and has no box
 * to tick, and the rule asks even for a printer already on the list.
 */
#include "helper/printserver/Confirmation.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"
#include "tests/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vc;

namespace {

// Builds the info of an encrypted transfer. An empty name stands for a device that gave none, and
// the texts then fall back to wording without a sender.
PrinterTransferInfo secure(const char* name, bool known, bool changed)
{
    PrinterTransferInfo info;
    info.secure = true;
    info.senderName = QString::fromUtf8(name);
    info.knownSender = known;
    info.identityChanged = changed;
    return info;
}

} // namespace

TEST(ConfirmationAlert, TextsFollowWhereThePrintoutCameFrom)
{
    // The box names the printer but not the sender, because what is remembered is the printer
    // alone.
    const QString box = QString::fromUtf8("Always print on Office Laser without asking");
    const struct {
        PrinterTransferInfo info;
        const char* message;
        const char* informative;
        bool critical;
        bool hasBox;
        // Printed with each failed check, since all rows share the same expectations below. The
        // characters 2068 and 2069 in the texts are Unicode direction isolates: they keep a
        // right-to-left title or device name from reordering the sentence around it.
        const char* why;
    } cases[] = {
        {PrinterTransferInfo::plaintextTransferInfo(), "Print \u201C\u2068Menu\u2069\u201D on Office Laser?",
         "A device on your local network sent this document to Vellumcast.\n\nSent from a device that does not use encryption.",
         false, true, "plain"},
        {secure("", false, false), "Print \u201C\u2068Menu\u2069\u201D on Office Laser?",
         "A device on your local network sent this document to Vellumcast over an encrypted connection.", false, true,
         "secure, no name"},
        {secure("Anna\u2019s iPad", false, false), "Print \u201C\u2068Menu\u2069\u201D on Office Laser?",
         "\u201C\u2068Anna\u2019s iPad\u2069\u201D sent this document over an encrypted connection. It has not sent documents to this computer before.",
         false, true, "named, new"},
        {secure("Anna\u2019s iPad", true, false), "Print \u201C\u2068Menu\u2069\u201D from \u2068Anna\u2019s iPad\u2069?",
         "The document was sent over an encrypted connection and will print on Office Laser.", false, true,
         "named, known"},
        {secure("Anna\u2019s iPad", true, true), "Print \u201C\u2068Menu\u2069\u201D from \u2068Anna\u2019s iPad\u2069?",
         "This device presented a different identity than before. If it was reset or reinstalled, this is expected. "
         "Otherwise someone on your network may be impersonating it.\n\nThe document will print on Office Laser.",
         true, false, "named, key changed"},
        {secure("", false, true), "Print \u201C\u2068Menu\u2069\u201D on Office Laser?",
         "This device presented a different identity than before. If it was reset or reinstalled, this is expected. "
         "Otherwise someone on your network may be impersonating it.\n\nThe document will print on Office Laser.",
         true, false, "unnamed, key changed"},
    };
    for (const auto& c : cases) {
        // Title and printer are the same for every row, so a difference between two alerts comes
        // from the transfer info alone.
        const ConfirmationAlert alert = confirmationAlertFor(QStringLiteral("Menu"), QStringLiteral("Office Laser"), c.info);
        EXPECT_EQ(alert.messageText, QString::fromUtf8(c.message)) << c.why;
        EXPECT_EQ(alert.informativeText, QString::fromUtf8(c.informative)) << c.why;
        EXPECT_EQ(alert.critical, c.critical) << c.why;
        EXPECT_EQ(alert.printIsDefault, !c.critical) << c.why << ": only a changed key takes Print off Return";
        EXPECT_EQ(alert.hasSuppressionBox(), c.hasBox) << c.why;
        // The text is compared only where a box is expected; the changed-key rows have none.
        if (c.hasBox) {
            EXPECT_EQ(alert.suppressionText, box) << c.why;
        }
        EXPECT_EQ(alert.printButton, QStringLiteral("Print"));
        EXPECT_EQ(alert.dontPrintButton, QString::fromUtf8("Don\u2019t Print"));
    }
}

// A plain printout never names its sender, whatever it claims.
TEST(ConfirmationAlert, PlainPrintoutsIgnoreSenderFields)
{
    // The secure flag is left at its default, which makes this a plain printout. Taken at their
    // word, the fields below would put the name in the message and make the alert critical.
    PrinterTransferInfo info;
    info.senderName = QStringLiteral("Spoofed");
    info.knownSender = true;
    info.identityChanged = true;
    const ConfirmationAlert alert = confirmationAlertFor(QStringLiteral("Menu"), QStringLiteral("Laser"), info);
    EXPECT_EQ(alert.messageText, QString::fromUtf8("Print \u201C\u2068Menu\u2069\u201D on Laser?"));
    EXPECT_FALSE(alert.critical);
}

// A title from the network that looks like a placeholder must stay the title.
TEST(ConfirmationAlert, PlaceholdersInTitlesAreNotFilledIn)
{
    // Filling the texts in one after the other would fail here. With the title in place, the
    // lowest marker left is the %1 inside it, so a second arg() would put the sender there and
    // leave the sender's own place as %2.
    const ConfirmationAlert alert = confirmationAlertFor(QStringLiteral("%2 %1"), QStringLiteral("Laser"),
                                                         secure("Bob %1", true, false));
    EXPECT_EQ(alert.messageText, QString::fromUtf8("Print \u201C\u2068%2 %1\u2069\u201D from \u2068Bob %1\u2069?"));
}

TEST(PrintingConfirmation, TheListRemembersOnlyATickedPrint)
{
    // Declared before the defaults, so it is in place when they are opened and is destroyed after
    // them.
    test::PrivateHome home;
    UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
    PrintingConfirmation rule(defaults);
    const PrinterTransferInfo plain;

    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), plain));
    // The first value of the answer is Print, the second the ticked box. Of the combinations tried
    // here only true with true may add the printer; the other two are recorded first, while the
    // list is still empty, so a wrong entry would show at once.
    rule.record(QStringLiteral("Laser"), plain, {false, true});
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), plain)) << "Don\u2019t Print with the box ticked stores nothing";
    rule.record(QStringLiteral("Laser"), plain, {true, false});
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), plain)) << "Print without the box stores nothing";
    rule.record(QStringLiteral("Laser"), plain, {true, true});
    EXPECT_FALSE(rule.needsAsking(QStringLiteral("Laser"), plain));
    // Recording the same answer again must leave one entry, not two.
    rule.record(QStringLiteral("Laser"), plain, {true, true});
    EXPECT_EQ(rule.printersPrintingWithoutAsking(), QStringList{QStringLiteral("Laser")}) << "never twice";
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("laser"), plain)) << "names are compared exactly";
    // The empty name is not on the list, so this answer comes from a rule of its own.
    EXPECT_FALSE(rule.needsAsking(QString(), plain)) << "a printer without a name is not asked about";
}

TEST(PrintingConfirmation, AChangedKeyIsAlwaysAskedAndNeverRemembered)
{
    test::PrivateHome home;
    UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
    PrintingConfirmation rule(defaults);
    // Puts Laser on the list by way of a plain printout, so that the next question shows the
    // changed key winning over a remembered printer.
    rule.record(QStringLiteral("Laser"), {}, {true, true});
    const PrinterTransferInfo changed = secure("Anna", true, true);
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), changed));
    // Another printer is used because Laser is already listed: a wrongly stored second Laser could
    // be dropped as a duplicate and go unnoticed.
    rule.record(QStringLiteral("Ink"), changed, {true, true});
    EXPECT_EQ(rule.printersPrintingWithoutAsking(), QStringList{QStringLiteral("Laser")});
}

// The main application resets confirmations by removing the key from the helper's file.
TEST(PrintingConfirmation, AResetByTheOtherProgramIsSeen)
{
    test::PrivateHome home;
    UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
    PrintingConfirmation rule(defaults);
    rule.record(QStringLiteral("Laser"), {}, {true, true});
    // Without this the test could pass with nothing ever stored, as an empty list also means
    // asking.
    ASSERT_FALSE(rule.needsAsking(QStringLiteral("Laser"), {}));
    {
        // A second object on the same domain plays the other program. The block ends its life
        // before the next question, and the rule must notice the removal although its own defaults
        // object was made earlier and has already been read.
        UserDefaults mainApplicationsView(QString::fromLatin1(kHelperIdentifier));
        mainApplicationsView.remove(QString::fromLatin1(kPrintersPrintingWithoutAsking));
    }
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), {}));
}

TEST(PrintingConfirmation, AMalformedListCountsAsEmpty)
{
    test::PrivateHome home;
    UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
    // A single string where a list belongs. It holds the very name asked about, so reading it as a
    // list of one would wrongly skip the question.
    defaults.setValue(QString::fromLatin1(kPrintersPrintingWithoutAsking), QStringLiteral("Laser"));
    PrintingConfirmation rule(defaults);
    EXPECT_TRUE(rule.needsAsking(QStringLiteral("Laser"), {}));
    // Recording must still work over the malformed value and leave a proper list with one entry.
    rule.record(QStringLiteral("Laser"), {}, {true, true});
    EXPECT_EQ(rule.printersPrintingWithoutAsking(), QStringList{QStringLiteral("Laser")});
}
