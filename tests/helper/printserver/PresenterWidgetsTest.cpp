/*
 * Drives the real dialogs of WidgetPresenter and checks how they look and what they answer. A test
 * makes a request, which returns with the dialog still open, finds that dialog among the top-level
 * windows, acts on it and waits for the callback to fill an optional. An empty optional means not
 * answered yet, which a plain bool could not tell from a refusal. The finders cannot tell two
 * visible dialogs of one type apart, so one has to close before the next is looked for.
 */
#include "helper/PresenterWidgets.h"
#include "tests/helper/printserver/PrintServerTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vc;

namespace {

// Returns null if no message box becomes visible within five seconds, so callers check the result
// before using it. With several visible, the last one in the list wins.
QMessageBox* openMessageBox()
{
    QMessageBox* found = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                found = box;
        return found != nullptr;
    }, 5000);
    return found;
}

// Keeps the order in which the box lists its buttons, which the save error test compares as well.
QStringList buttonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts.append(button->text());
    return texts;
}

// The whole label has to match, so "Print" does not find "Don’t Print". Returns null when there is
// no such button.
QAbstractButton* button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* candidate : box->buttons())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

} // namespace

// The helper has no window: the alert must stand on top by itself, must not block the event
// loop, and must show network text literally.
TEST(WidgetPresenter, ConfirmationIsAPlainTextAlertOnTopThatDoesNotBlock)
{
    WidgetPresenter presenter;
    ConfirmationAlert alert;
    // Left to guess the format, Qt would take these tags for rich text and show the name in bold.
    alert.messageText = QStringLiteral("Print \u201C<b>Menu</b>\u201D on Laser?");
    alert.informativeText = QStringLiteral("\u201C<i>Anna</i>\u201D sent this document.");
    alert.suppressionText = QStringLiteral("Always print on Laser without asking");
    alert.printButton = QStringLiteral("Print");
    alert.dontPrintButton = QString::fromUtf8("Don\u2019t Print");

    std::optional<ConfirmationAnswer> answer;
    presenter.confirmPrinting(alert, [&](ConfirmationAnswer a) { answer = a; });
    EXPECT_FALSE(answer) << "returns before the user answered";

    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), alert.messageText);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), alert.informativeText);
    // Qt shows the informative text in a label of its own, found here by its object name. The
    // format of the box checked above covers only the main text.
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    // A modeless or window-modal box passes; only one that blocks the whole application fails.
    EXPECT_FALSE(box->isModal() && box->windowModality() == Qt::ApplicationModal);
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), alert.suppressionText);
    EXPECT_FALSE(box->checkBox()->isChecked());
    EXPECT_TRUE(buttonTexts(box).contains(QStringLiteral("Print")));
    EXPECT_TRUE(buttonTexts(box).contains(alert.dontPrintButton));
    // printIsDefault was not set above, so its default value has to put Return on Print.
    EXPECT_EQ(box->defaultButton(), button(box, QStringLiteral("Print")));
    EXPECT_EQ(box->escapeButton(), button(box, alert.dontPrintButton)) << "Escape must not print";

    // Ticked before the click, because the click ends the alert and the answer includes the box as
    // it stands then.
    box->checkBox()->setChecked(true);
    button(box, QStringLiteral("Print"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->print);
    EXPECT_TRUE(answer->suppress);
}

// A device whose key changed may be an impersonator: neither Return nor Escape may print its
// document, only a deliberate click on Print.
TEST(WidgetPresenter, ChangedIdentityAlertIsCriticalWithoutBoxAndNoKeyPrints)
{
    PrinterTransferInfo changed;
    changed.secure = true;
    changed.senderName = QStringLiteral("Anna");
    changed.identityChanged = true;
    const ConfirmationAlert alert = confirmationAlertFor(QStringLiteral("Menu"), QStringLiteral("Laser"), changed);

    // Return and the keypad's Enter press the default button and Escape the escape button, so both
    // have to be Don’t Print. Each key gets a new presenter and a new alert.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        WidgetPresenter presenter;
        std::optional<ConfirmationAnswer> answer;
        presenter.confirmPrinting(alert, [&](ConfirmationAnswer a) { answer = a; });
        QMessageBox* box = openMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->checkBox(), nullptr);
        EXPECT_EQ(box->defaultButton(), button(box, alert.dontPrintButton));
        // Becomes null if the box is deleted, so the wait at the end of the round works whether
        // the box is destroyed or only hidden.
        const QPointer<QMessageBox> closing(box);
        QTest::keyClick(box, key);
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 5000)) << key;
        EXPECT_FALSE(answer->print) << key;
        EXPECT_FALSE(answer->suppress) << key;
        // An old box still on screen could be taken for the new one by openMessageBox in the next
        // round.
        test::waitUntil([&] { return !closing || !closing->isVisible(); }, 5000);
    }
}

namespace {

// Does for any dialog type what openMessageBox does for message boxes: the cast selects the type,
// and null comes back after five seconds without a visible one.
template<class Dialog>
Dialog* openDialog()
{
    Dialog* found = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    }, 5000);
    return found;
}

} // namespace

// The panel saves PDF files: a name typed without the extension gets it.
TEST(WidgetPresenter, SavePanelStartsInTheRememberedFolderAndAddsTheExtension)
{
    QTemporaryDir folder;
    WidgetPresenter presenter;
    // The outer optional tells whether the callback has run, the inner one whether a place was
    // chosen. A cancelled panel therefore gives a filled outer and an empty inner one.
    std::optional<std::optional<QUrl>> chosen;
    presenter.chooseSaveLocation(QStringLiteral("Menu"), folder.path(), [&](std::optional<QUrl> url) { chosen = url; });
    auto* dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own handling still runs.
    static_cast<QDialog*>(dialog)->accept();   // what the Save button does
    ASSERT_TRUE(test::waitUntil([&] { return chosen.has_value(); }, 5000));
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ(QFileInfo((*chosen)->toLocalFile()).fileName(), QStringLiteral("Menu.pdf"));

    // Without this the next wait would end at once on the first answer.
    chosen.reset();
    presenter.chooseSaveLocation(QStringLiteral("Menu"), folder.path(), [&](std::optional<QUrl> url) { chosen = url; });
    dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(test::waitUntil([&] { return chosen.has_value(); }, 5000));
    EXPECT_FALSE(chosen->has_value()) << "cancelled";
}

TEST(WidgetPresenter, SaveErrorOffersTryAgainAndCancel)
{
    WidgetPresenter presenter;
    std::optional<bool> tryAgain;
    presenter.presentSaveError(QStringLiteral("The document \u201C<b>x</b>\u201D could not be saved."),
                               QStringLiteral("Would you like save again?"), [&](bool again) { tryAgain = again; });
    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Would you like save again?"));
    EXPECT_EQ(buttonTexts(box), (QStringList{QStringLiteral("Try Again"), QStringLiteral("Cancel")}));
    button(box, QStringLiteral("Try Again"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return tryAgain.has_value(); }, 5000));
    EXPECT_TRUE(*tryAgain);
}

TEST(WidgetPresenter, PrintDialogAnswersWithoutBlocking)
{
    QTemporaryDir folder;
    // Writes to a PDF file in the temporary folder, so no installed printer is needed. It is
    // declared before the presenter, which receives it by reference, and so outlives it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath(QStringLiteral("out.pdf")));
    WidgetPresenter presenter;
    std::optional<bool> accepted;
    presenter.runPrintDialog(printer, 3, [&](bool ok) { accepted = ok; });
    EXPECT_FALSE(accepted) << "returns before the user answered";
    auto* dialog = openDialog<QPrintDialog>();
    ASSERT_NE(dialog, nullptr);
    // The page count passed above becomes the highest page the user can select.
    EXPECT_EQ(dialog->maxPage(), 3);
    dialog->reject();
    ASSERT_TRUE(test::waitUntil([&] { return accepted.has_value(); }, 5000));
    // Cancelling is reported as false and not by silence, so the caller can finish its work.
    EXPECT_FALSE(*accepted);
}
