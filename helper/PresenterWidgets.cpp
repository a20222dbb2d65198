/*
 * Shows the print server's questions as Qt dialogs and hands each answer to a callback. Each
 * method builds a dialog on the heap, connects its finished signal and returns while the dialog is
 * still open, so the answer arrives later from the event loop. The dialogs have no parent and
 * delete themselves on closing. Captured widget pointers are therefore used only inside the
 * finished handlers, while the dialog still exists.
 */
#include "helper/PresenterWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace vc {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("PrintServer", text); }

// A background helper has no window that would lift its alerts above the user's work; without
// this they open behind other windows and the printout waits unseen.
void bringToFront(QWidget* window)
{
    // Must run before the dialog is shown, because changing window flags hides a widget that is
    // already visible.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->setAttribute(Qt::WA_DeleteOnClose);
}

void show(QDialog* dialog)
{
    // open() returns at once: the print server keeps serving while the user thinks.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

// Texts from the network must never be read as markup.
QMessageBox* plainMessageBox(const QString& text, const QString& informativeText)
{
    auto* box = new QMessageBox();
    box->setWindowTitle(QApplication::applicationDisplayName());
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informativeText);
    // The informative text has its own label, which setTextFormat() on the box does not reach. Qt
    // creates that label in setInformativeText(), so the lookup has to come after it.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    bringToFront(box);
    return box;
}

} // namespace

void WidgetPresenter::confirmPrinting(const ConfirmationAlert& alert, std::function<void(ConfirmationAnswer)> done)
{
    QMessageBox* box = plainMessageBox(alert.messageText, alert.informativeText);
    if (alert.critical)
        box->setIcon(QMessageBox::Critical);
    else if (const QIcon icon = QApplication::windowIcon(); !icon.isNull())
        box->setIconPixmap(icon.pixmap(64));
    QPushButton* print = box->addButton(alert.printButton, QMessageBox::AcceptRole);
    QPushButton* dontPrint = box->addButton(alert.dontPrintButton, QMessageBox::RejectRole);
    // For a changed identity this makes Return decline, as the alert asks.
    box->setDefaultButton(alert.printIsDefault ? print : dontPrint);
    // Escape and the window's close button must never mean "Print".
    box->setEscapeButton(dontPrint);
    if (alert.hasSuppressionBox())
        box->setCheckBox(new QCheckBox(alert.suppressionText, box));
    QObject::connect(box, &QDialog::finished, box, [box, print, done = std::move(done)](int) {
        // The clicked button is compared because the result code is not a reliable answer with
        // custom buttons. Without a check box, suppress is false.
        done({box->clickedButton() == print, box->checkBox() && box->checkBox()->isChecked()});
    });
    show(box);
}

// The printer is taken by reference and the dialog outlives this call, so the caller must keep the
// printer alive until done has run.
void WidgetPresenter::runPrintDialog(QPrinter& printer, int pageCount, std::function<void(bool accepted)> done)
{
    auto* dialog = new QPrintDialog(&printer);
    // Keeps the range valid when the page count is zero or negative: 0 gives pages 1 to 1.
    dialog->setMinMax(1, std::max(1, pageCount));
    bringToFront(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
    show(dialog);
}

void WidgetPresenter::chooseSaveLocation(const QString& suggestedName, const QString& directory,
                                         std::function<void(std::optional<QUrl> chosen)> done)
{
    auto* dialog = new QFileDialog(nullptr, QString(), directory);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(tr("PDF documents (*.pdf)"));
    // Added when the user types a name without an extension, so "report" is saved as "report.pdf".
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->selectFile(suggestedName);
    bringToFront(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QList<QUrl> urls = dialog->selectedUrls();
        // Cancelling and accepting without a selection both reach the caller as no location.
        if (result == QDialog::Accepted && !urls.isEmpty())
            done(urls.first());
        else
            done(std::nullopt);
    });
    show(dialog);
}

void WidgetPresenter::presentSaveError(const QString& text, const QString& recoverySuggestion,
                                       std::function<void(bool tryAgain)> done)
{
    QMessageBox* box = plainMessageBox(text, recoverySuggestion);
    box->setIcon(QMessageBox::Warning);
    QPushButton* tryAgain = box->addButton(tr("Try Again"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(tryAgain);
    // Escape and closing the window count as Cancel, so another attempt needs the Try Again button
    // or Return.
    box->setEscapeButton(cancel);
    QObject::connect(box, &QDialog::finished, box, [box, tryAgain, done = std::move(done)](int) {
        done(box->clickedButton() == tryAgain);
    });
    show(box);
}

void WidgetPresenter::beep() { QApplication::beep(); }

} // namespace vc
