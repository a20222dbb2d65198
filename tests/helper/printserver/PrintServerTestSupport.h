#pragma once

#include "helper/Presenter.h"
#include "tests/platform/cups/CupsTestSupport.h"

#include <QApplication>
#include <QPrinter>
#include <QTimer>

#include <gtest/gtest.h>

namespace vc::test {

// Widgets, printers and PDF documents need an application object; gtest's main makes none.
class WidgetApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tst_printserver";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kWidgetApplication = ::testing::AddGlobalTestEnvironment(new WidgetApplication);

// Answers every alert and panel the way a test scripts it, later on the event loop as a real
// dialog would, and remembers what it was shown. With holdAnswers set it answers only when the
// test says so, oldest first, like a user who has not got to them yet.
class TestPresenter : public HelperPresenter {
public:
    struct SavePanel {
        QString name;
        QString directory;
    };
    struct PrintDialog {
        QString printer;
        int pageCount = 0;
        bool fullPage = false;
        QMarginsF margins;
        QString outputFileName;
        QString title;
    };

    std::function<ConfirmationAnswer(const ConfirmationAlert&)> answerConfirmation = [](const ConfirmationAlert&) {
        return ConfirmationAnswer{false, false};
    };
    std::function<bool(QPrinter&)> answerPrintDialog = [](QPrinter&) { return false; };
    std::function<std::optional<QUrl>(const SavePanel&)> answerSavePanel = [](const SavePanel&) {
        return std::optional<QUrl>();
    };
    std::function<bool(const QString&)> answerSaveError = [](const QString&) { return false; };

    QList<ConfirmationAlert> alerts;
    QList<PrintDialog> printDialogs;
    QList<SavePanel> savePanels;
    QStringList saveErrors;
    QStringList saveErrorSuggestions;
    int beeps = 0;

    bool holdAnswers = false;
    // Alerts and panels up and not answered yet, and the most there ever were at once.
    int shownNow = 0;
    int mostShownAtOnce = 0;

    void confirmPrinting(const ConfirmationAlert& alert, std::function<void(ConfirmationAnswer)> done) override
    {
        alerts.append(alert);
        show([this, alert, done] { done(answerConfirmation(alert)); });
    }
    void runPrintDialog(QPrinter& printer, int pageCount, std::function<void(bool)> done) override
    {
        printDialogs.append({printer.printerName(), pageCount, printer.fullPage(),
                             printer.pageLayout().margins(QPageLayout::Point), printer.outputFileName(), printer.docName()});
        show([this, &printer, done] { done(answerPrintDialog(printer)); });
    }
    void chooseSaveLocation(const QString& suggestedName, const QString& directory,
                            std::function<void(std::optional<QUrl>)> done) override
    {
        const SavePanel panel{suggestedName, directory};
        savePanels.append(panel);
        show([this, panel, done] { done(answerSavePanel(panel)); });
    }
    void presentSaveError(const QString& text, const QString& suggestion, std::function<void(bool)> done) override
    {
        saveErrors.append(text);
        saveErrorSuggestions.append(suggestion);
        show([this, text, done] { done(answerSaveError(text)); });
    }
    void beep() override { ++beeps; }

    int heldCount() const { return int(m_held.size()); }
    // Answers the oldest of the held alerts and panels; false when none is held.
    bool answerOldest()
    {
        if (m_held.isEmpty())
            return false;
        later(m_held.takeFirst());
        return true;
    }

private:
    void show(std::function<void()> answer)
    {
        mostShownAtOnce = std::max(mostShownAtOnce, ++shownNow);
        std::function<void()> block = [this, answer] {
            --shownNow;
            answer();
        };
        if (holdAnswers)
            m_held.append(std::move(block));
        else
            later(std::move(block));
    }
    void later(std::function<void()> block) { QTimer::singleShot(0, &m_context, std::move(block)); }
    QObject m_context;
    QList<std::function<void()>> m_held;
};

} // namespace vc::test
