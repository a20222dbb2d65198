#include "helper/printserver/Confirmation.h"
#include "helper/printserver/IncomingFolder.h"
#include "helper/printserver/PrintServer.h"
#include "helper/ui/PresenterWidgets.h"
#include "printout/Printout.h"
#include "support/Extensions.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "tests/TestEnvironment.h"
#include "tests/TestFiles.h"
#include "tests/helper/printserver/PrintServerTestSupport.h"
#include "tests/platform/cups/FaxPpd.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPdfDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <sys/resource.h>

using namespace vc;
using namespace vc::test;

namespace {

// The print dialog answered by a user who prints into a PDF file, so the pages can be read back.
std::function<bool(QPrinter&)> printIntoPdfFile(const QString& output, std::optional<QPageSize> paper = std::nullopt)
{
    return [output, paper](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(output);
        if (paper)
            printer.setPageSize(*paper);
        return true;
    };
}

QVariantMap dictionaryFor(const QVariant& service, const QVariant& data, const QVariant& title = QStringLiteral("Lunch menu"))
{
    QVariantMap map;
    if (service.isValid())
        map.insert(QStringLiteral("serviceIdentifier"), service);
    if (data.isValid())
        map.insert(QStringLiteral("fileData"), data);
    if (title.isValid())
        map.insert(QStringLiteral("title"), title);
    return map;
}

// One print server in a home of its own, answered by a test presenter.
struct Fixture {
    PrivateHome home;
    TestPresenter presenter;
    UserDefaults defaults{QString::fromLatin1(kHelperIdentifier)};
    PrintServer server{presenter, defaults};
    log::Capture log;

    Fixture()
    {
        log::setLevel(log::Error | log::Warning | log::Info | log::Debug);
        server.setPrinterPollInterval(std::chrono::milliseconds(50));
    }

    // Dispatches and waits for the outcome; nothing when none came.
    std::optional<bool> dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& info = {})
    {
        std::optional<bool> outcome;
        server.dispatch(dictionary, info, [&](bool success) {
            if (!outcome)
                outcome = success;
        });
        waitUntil([&] { return outcome.has_value(); }, 60000);
        return outcome;
    }

    QString incoming() const { return incomingFolder(false); }
    QString archive() const { return archiveFolder(false); }

    // Everything the helper wrote among the user's files lies in its two folders.
    QStringList filesOutsideTheFolders() const
    {
        QStringList stray;
        for (const QString& file : filesUnder(qEnvironmentVariable("XDG_DATA_HOME")))
            if (!file.startsWith(incoming() + QLatin1Char('/')) && !file.startsWith(archive() + QLatin1Char('/')))
                stray.append(file);
        return stray;
    }

    // Starts the print server and answers the identifier it offers the printer under, shown as
    // displayName; empty when the printer was not added or is never offered.
    QString startOffering(const ScratchPrinter& printer, const QString& displayName)
    {
        if (!printer.added())
            return {};
        server.start();
        return identifierOf(displayName);
    }

    QString identifierOf(const QString& displayName)
    {
        QString identifier;
        waitUntil([&] {
            for (const OfferedService& service : server.offeredServices())
                if (service.name == displayName)
                    identifier = service.identifier;
            return !identifier.isEmpty();
        });
        return identifier;
    }
};

} // namespace

TEST(PrintServerServices, FixedServicesComeFirstInOrder)
{
    Fixture f;
    const QList<OfferedService> services = f.server.offeredServices();
    ASSERT_GE(services.size(), 4);
    const QList<OfferedService> fixed{
        {QStringLiteral("Send to Default Printer"), QStringLiteral("printToDefault")},
        {QStringLiteral("Show Print Dialog"), QStringLiteral("showPrintDialog")},
        {QStringLiteral("Add to Saved Printouts"), QStringLiteral("archivePrintout")},
        {QStringLiteral("Save to PDF File"), QStringLiteral("saveToPDF")},
    };
    EXPECT_EQ(services.mid(0, 4), fixed);
}

TEST(PrintServerArchive, APrintoutLandsInSavedPrintoutsAndItsCopyGoes)
{
    Fixture f;
    const QByteArray pdf = minimalPdf();
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("archivePrintout"), pdf)), true);
    EXPECT_EQ(readAll(f.archive() + QStringLiteral("/Lunch menu.pdf")), pdf);
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("archivePrintout"), pdf)), true);
    EXPECT_TRUE(QFileInfo::exists(f.archive() + QStringLiteral("/Lunch menu-1.pdf")));
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty()) << "the Incoming copies are deleted";
}

// Whatever arrives over the network ends with a log line (or, without file data, a beep alone),
// leaves no file anywhere but the two folders, and never crashes the helper.
TEST(PrintServerBadInput, EndsWithALogLineAndNoStrayFile)
{
    QString cjk;
    for (int i = 0; i < 500; ++i)
        cjk.append(QChar(0x4E00 + i));
    const QByteArray pdf = minimalPdf();
    const struct {
        QVariantMap dictionary;
        std::optional<bool> outcome;
        const char* logged;   // null: nothing at all
        int beeps;
        const char* why;
        const char* peer = nullptr;   // where the printout came from, when known
    } cases[] = {
        // Without file data there is only the beep: no copy, no action, no log line.
        {dictionaryFor(QStringLiteral("archivePrintout"), {}), false, nullptr, 1, "no fileData"},
        {dictionaryFor(QStringLiteral("archivePrintout"), QStringLiteral("%PDF-1.4")), false, nullptr, 1,
         "fileData that is text"},
        {dictionaryFor(qint64(3), QStringLiteral("junk")), false, nullptr, 1, "wrong types everywhere"},
        {dictionaryFor(QStringLiteral("archivePrintout"), pdf, QStringLiteral("../x")), true, "Received printout \u201C-x\u201D", 0,
         "a title that climbs the tree"},
        {dictionaryFor(QStringLiteral("archivePrintout"), pdf, QStringLiteral("")), true, "Received printout", 0, "an empty title"},
        {dictionaryFor(QStringLiteral("archivePrintout"), pdf, QString(QStringLiteral("a\nb")) + QChar(0x1B) + QStringLiteral("[2J")),
         true, "Received printout \u201Cab[2J\u201D", 0, "control characters"},
        {dictionaryFor(QStringLiteral("archivePrintout"), pdf, cjk), true, "Received printout", 0, "500 CJK characters"},
        {dictionaryFor(QStringLiteral("showPrintDialog"), QByteArray("GIF89a not a pdf")), false, "not a PDF", 1,
         "no PDF for the print dialog"},
        {dictionaryFor(QStringLiteral("printToDefault"), QByteArray("\x89PNG")), false, "not a PDF", 1,
         "no PDF for a printer: no confirmation either"},
        {dictionaryFor(QStringLiteral("archivePrintout"), QByteArray("not a pdf at all"), QStringLiteral("Junk")), false,
         "not a PDF", 1, "no PDF for Saved Printouts"},
        {dictionaryFor(QStringLiteral("saveToPDF"), QByteArray("not a pdf at all")), false, "not a PDF", 1,
         "no PDF for a save panel"},
        {dictionaryFor(QStringLiteral("archivePrintout"), QByteArray("not a pdf at all"), QStringLiteral("Junk")), false,
         "Refusing printout \u201CJunk\u201D from 192.0.2.7:51234: it is not a PDF document", 1, "the line names the sender",
         "192.0.2.7:51234"},
    };
    for (const auto& c : cases) {
        Fixture f;
        PrinterTransferInfo info;
        if (c.peer)
            info.peer = QString::fromLatin1(c.peer);
        EXPECT_EQ(f.dispatch(c.dictionary, info), c.outcome) << c.why;
        if (c.logged) {
            EXPECT_TRUE(f.log.contains(QString::fromUtf8(c.logged))) << c.why << "\n" << f.log.lines().join('\n').toStdString();
        } else {
            EXPECT_EQ(f.log.lines().join('\n').toStdString(), "") << c.why;
        }
        EXPECT_EQ(f.presenter.beeps, c.beeps) << c.why;
        EXPECT_TRUE(f.presenter.alerts.isEmpty()) << c.why;
        EXPECT_TRUE(f.presenter.printDialogs.isEmpty()) << c.why;
        EXPECT_TRUE(f.presenter.savePanels.isEmpty()) << c.why;
        if (c.outcome == false) {
            EXPECT_TRUE(filesUnder(f.archive()).isEmpty()) << c.why;
        }
        EXPECT_EQ(f.filesOutsideTheFolders(), QStringList()) << c.why;
        EXPECT_TRUE(filesUnder(f.incoming()).isEmpty()) << c.why;
        for (const QString& file : filesUnder(f.archive()))
            EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), 255) << c.why;
    }
}

// Printouts are handled side by side: the next one arrives while a save panel is open, and
// each keeps a copy of its own until its own action ends; its panel opens once the first one
// was answered.
TEST(PrintServerSave, TwoPrintoutsInFlightKeepTwoCopies)
{
    Fixture f;
    QList<QStringList> copiesSeen;
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) {
        copiesSeen.append(QDir(f.incoming()).entryList(QDir::Files, QDir::Name));
        return std::optional<QUrl>();
    };
    int finished = 0;
    f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {}, [&](bool) { ++finished; });
    f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {}, [&](bool) { ++finished; });
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(f.presenter.savePanels.size(), 2);
    EXPECT_EQ(f.presenter.mostShownAtOnce, 1);
    ASSERT_EQ(copiesSeen.size(), 2);
    EXPECT_EQ(copiesSeen[0], (QStringList{QStringLiteral("Lunch menu-1.pdf"), QStringLiteral("Lunch menu.pdf")}));
    EXPECT_EQ(copiesSeen[1], QStringList{QStringLiteral("Lunch menu-1.pdf")}) << "the first answer deleted its own copy only";
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty());
}

TEST(PrintServerSave, CancellingCountsAsDoneAndDeletesTheCopy)
{
    Fixture f;
    bool copyWhilePanelOpen = false;
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) {
        copyWhilePanelOpen = QFileInfo::exists(f.incoming() + QStringLiteral("/Lunch menu.pdf"));
        return std::optional<QUrl>();
    };
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf())), true);
    EXPECT_TRUE(copyWhilePanelOpen) << "the copy is kept while the panel is up";
    ASSERT_EQ(f.presenter.savePanels.size(), 1);
    EXPECT_EQ(f.presenter.savePanels[0].name, QStringLiteral("Lunch menu"));
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty());
}

TEST(PrintServerSave, WritesTheChosenFileAndStartsThereNextTime)
{
    Fixture f;
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("Chosen.pdf"));
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) { return QUrl::fromLocalFile(path); };
    const QByteArray pdf = minimalPdf();
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), pdf)), true);
    EXPECT_EQ(readAll(path), pdf);
    EXPECT_EQ(f.server.defaults().stringValue(QStringLiteral("pdfSaveURL")), QUrl::fromLocalFile(path).toString());

    f.presenter.answerSavePanel = [](const TestPresenter::SavePanel&) { return QUrl(QStringLiteral("https://example.invalid/x.pdf")); };
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), pdf)), false) << "only local files";
    ASSERT_EQ(f.presenter.savePanels.size(), 2);
    EXPECT_EQ(f.presenter.savePanels[1].directory, target.path());
}

// A failed write offers "Try Again": a new panel with the same name, starting where the failed
// one pointed. The printout hears of the failure once, while the alert is up; what the new panel
// ends in is not a second outcome.
TEST(PrintServerSave, TryAgainAfterAFailedWriteOpensANewPanel)
{
    Fixture f;
    QTemporaryDir target;
    const QString unwritable = target.filePath(QStringLiteral("missing-folder/Lunch.pdf"));
    const QString good = target.filePath(QStringLiteral("Lunch.pdf"));
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) {
        return QUrl::fromLocalFile(f.presenter.savePanels.size() == 1 ? unwritable : good);
    };
    f.presenter.answerSaveError = [](const QString&) { return true; };
    QSignalSpy handled(&f.server, &PrintServer::printoutHandled);
    f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(good); }));
    ASSERT_EQ(handled.count(), 1);
    EXPECT_EQ(handled[0][0].toBool(), false);
    ASSERT_EQ(f.presenter.saveErrors.size(), 1);
    // The error's description followed by its reason, with nothing between them.
    EXPECT_EQ(f.presenter.saveErrors[0].toStdString(),
              "The file \u201CLunch.pdf\u201D couldn\u2019t be saved in the folder \u201Cmissing-folder\u201D."
              "No such file or directory");
    EXPECT_EQ(f.presenter.saveErrorSuggestions[0], QStringLiteral("Would you like save again?"));
    ASSERT_EQ(f.presenter.savePanels.size(), 2);
    EXPECT_EQ(f.presenter.savePanels[1].name, QStringLiteral("Lunch menu"));
    EXPECT_EQ(f.presenter.savePanels[1].directory, QFileInfo(unwritable).path()) << "remembered before the write failed";
    EXPECT_TRUE(QFileInfo::exists(good));
}

// A failed save reports at the failure, and ending its alert is no second report: one would
// delete a later printout's copy that took the name the first copy freed.
TEST(PrintServerSave, AFailedSaveReportsOnceAndLeavesALaterCopyAlone)
{
    Fixture f;
    QTemporaryDir target;
    bool laterCopyPresent = false;
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) {
        if (f.presenter.savePanels.size() == 1)
            return std::optional<QUrl>(QUrl::fromLocalFile(target.filePath(QStringLiteral("missing/Lunch.pdf"))));
        laterCopyPresent = QFileInfo::exists(f.incoming() + QStringLiteral("/Lunch menu.pdf"));
        return std::optional<QUrl>();
    };
    f.presenter.answerSaveError = [&](const QString&) {
        // The later printout arrives while the error alert is up.
        f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {});
        return false;
    };
    QSignalSpy handled(&f.server, &PrintServer::printoutHandled);
    f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {});
    ASSERT_TRUE(waitUntil([&] { return handled.count() >= 2; }));
    EXPECT_FALSE(waitUntil([&] { return handled.count() > 2; }, 300)) << "one report for each printout";
    EXPECT_EQ(handled[0][0].toBool(), false) << "the failed write";
    EXPECT_EQ(handled[1][0].toBool(), true) << "the later printout's cancelled panel";
    EXPECT_TRUE(laterCopyPresent);
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty());
}

TEST(PrintServerSave, CancelAfterAFailedWriteLogsWithoutTheFileName)
{
    Fixture f;
    QTemporaryDir target;
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel&) {
        return QUrl::fromLocalFile(target.filePath(QStringLiteral("missing/Secret name.pdf")));
    };
    QSignalSpy handled(&f.server, &PrintServer::printoutHandled);
    f.server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf()), {});
    ASSERT_TRUE(waitUntil([&] { return f.log.contains(QStringLiteral("Failed save operation: ")); }));
    ASSERT_EQ(handled.count(), 1) << "the failure, reported once";
    EXPECT_FALSE(handled[0][0].toBool());
    EXPECT_TRUE(f.log.contains(QStringLiteral("/<file>")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("Secret name")));
    EXPECT_EQ(f.presenter.savePanels.size(), 1);
}

// The dialog path paints every page on the printer the user set up; here the printer writes a
// PDF file, so the pages can be counted.
TEST(PrintServerPrintDialog, PaintsEveryPageWithZeroMarginsOnTheChosenPrinter)
{
    Fixture f;
    QTemporaryDir target;
    const QString output = target.filePath(QStringLiteral("printed.pdf"));
    f.presenter.answerPrintDialog = printIntoPdfFile(output);
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("showPrintDialog"), minimalPdf(3))), true);
    ASSERT_EQ(f.presenter.printDialogs.size(), 1);
    EXPECT_EQ(f.presenter.printDialogs[0].pageCount, 3);
    EXPECT_TRUE(f.presenter.printDialogs[0].fullPage);
    EXPECT_EQ(f.presenter.printDialogs[0].margins, QMarginsF(0, 0, 0, 0));
    QPdfDocument printed;
    ASSERT_EQ(printed.load(output), QPdfDocument::Error::None);
    EXPECT_EQ(printed.pageCount(), 3);

    f.presenter.answerPrintDialog = [](QPrinter&) { return false; };
    EXPECT_EQ(f.dispatch(dictionaryFor({}, minimalPdf())), false) << "no service: the dialog; cancelled: NO";
    ASSERT_EQ(f.presenter.printDialogs.size(), 2);
    EXPECT_TRUE(f.presenter.printDialogs[1].outputFileName.isEmpty()) << "the next job must not overwrite the printed file";
    EXPECT_TRUE(f.presenter.printDialogs[1].fullPage) << "the shared settings stay";
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty());
}

// Pages are rendered for the paper they land on: a sender's page of a few metres must not make the
// helper allocate an image of that size once the user chose to print it.
TEST(PrintServerPrintDialog, AHugePageIsRenderedAtPaperSize)
{
    Fixture f;
    QTemporaryDir target;
    const QString output = target.filePath(QStringLiteral("printed.pdf"));
    f.presenter.answerPrintDialog = printIntoPdfFile(output, QPageSize(QPageSize::A4));
    // 2,400 points square: 10,000 pixels a side at 300 dpi, 400 MB as one image.
    QByteArray pdf = minimalPdf();
    pdf.replace("/MediaBox [0 0 595 842]", "/MediaBox [0 0 2400 2400]");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("showPrintDialog"), pdf)), true);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long grownMegabytes = (after.ru_maxrss - before.ru_maxrss) / 1024;
    EXPECT_LT(grownMegabytes, 150) << "an A4 sheet at 300 dpi is about 35 MB";
    QPdfDocument printed;
    ASSERT_EQ(printed.load(output), QPdfDocument::Error::None);
    EXPECT_EQ(printed.pageCount(), 1);
}

TEST(PrintServerPrintDialog, ABrokenPdfIsRefused)
{
    Fixture f;
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("showPrintDialog"), QByteArray("%PDF-1.4\nnothing else"))), false);
    EXPECT_TRUE(f.presenter.printDialogs.isEmpty());
    EXPECT_EQ(f.presenter.beeps, 1);
}

// ---- printouts waiting for the user's answer

namespace {

// Dispatches without waiting; the outcome lands in the map under the title once it comes.
void dispatchNoWait(Fixture& f, const char* service, const QString& title, std::map<QString, bool>& outcomes,
                    const QByteArray& pdf = minimalPdf())
{
    f.server.dispatch(dictionaryFor(QString::fromLatin1(service), pdf, title), {},
                      [&outcomes, title](bool success) { outcomes.emplace(title, success); });
}

} // namespace

// One alert or dialog at a time, the others behind it in the order they came; a printout that
// needs no answer goes past them.
TEST(PrintServerWaiting, OneAnswerAtATimeInArrivalOrder)
{
    Fixture f;
    f.presenter.holdAnswers = true;
    std::map<QString, bool> outcomes;
    QStringList order;
    f.presenter.answerSavePanel = [&](const TestPresenter::SavePanel& panel) {
        order.append(panel.name);
        return std::optional<QUrl>();
    };
    f.presenter.answerPrintDialog = [&](QPrinter& printer) {
        order.append(printer.docName());
        return false;
    };
    dispatchNoWait(f, "saveToPDF", QStringLiteral("1 first"), outcomes);
    dispatchNoWait(f, "showPrintDialog", QStringLiteral("2 second"), outcomes);
    dispatchNoWait(f, "saveToPDF", QStringLiteral("3 third"), outcomes);
    dispatchNoWait(f, "archivePrintout", QStringLiteral("Archived"), outcomes);
    dispatchNoWait(f, "showPrintDialog", QStringLiteral("4 fourth"), outcomes);

    EXPECT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Archived")); }))
        << "archiving asks nobody and waits for nobody";
    EXPECT_TRUE(QFileInfo::exists(f.archive() + QStringLiteral("/Archived.pdf")));
    EXPECT_EQ(f.presenter.shownNow, 1);
    EXPECT_EQ(f.server.waitingRoom().printouts(), 4);

    for (int answered = 0; answered < 4; ++answered) {
        ASSERT_TRUE(waitUntil([&] { return f.presenter.heldCount() == 1; })) << answered;
        EXPECT_EQ(f.presenter.savePanels.size() + f.presenter.printDialogs.size(), answered + 1)
            << "nothing is shown before its turn";
        ASSERT_TRUE(f.presenter.answerOldest());
        ASSERT_TRUE(waitUntil([&] { return int(outcomes.size()) == answered + 2; })) << answered;
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("1 first"), QStringLiteral("2 second"), QStringLiteral("3 third"),
                                  QStringLiteral("4 fourth")}));
    EXPECT_EQ(f.presenter.mostShownAtOnce, 1);
    EXPECT_EQ(f.server.waitingRoom().printouts(), 0) << "every place came back";
    EXPECT_TRUE(waitUntil([&] { return filesUnder(f.incoming()).isEmpty(); }));
}

// Eight printouts may wait; the ninth is refused with a log line and leaves nothing behind,
// and every one of the eight is still answered in turn.
// A panel whose callback is dropped unanswered must neither keep its printout's copy in
// "Incoming" nor hold up the printouts behind it for good.
TEST(PrintServerWaiting, APanelDroppedUnansweredEndsItsPrintoutAndItsTurn)
{
    Fixture f;
    f.presenter.holdAnswers = true;
    std::map<QString, bool> outcomes;
    dispatchNoWait(f, "saveToPDF", QStringLiteral("One"), outcomes);
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Two"), outcomes);
    ASSERT_TRUE(waitUntil([&] { return f.presenter.heldCount() == 1; }));
    ASSERT_TRUE(f.presenter.dropOldest());
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("One")) == 1; }));
    EXPECT_FALSE(outcomes[QStringLiteral("One")]);
    ASSERT_TRUE(waitUntil([&] { return f.presenter.heldCount() == 1; })) << "the next panel comes up";
    ASSERT_EQ(f.presenter.savePanels.size(), 2);
    EXPECT_EQ(f.presenter.savePanels[1].name, QStringLiteral("Two"));
    EXPECT_EQ(QDir(f.incoming()).entryList(QDir::Files), QStringList{QStringLiteral("Two.pdf")});
    ASSERT_TRUE(f.presenter.answerOldest());
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Two")) == 1; }));
    EXPECT_TRUE(outcomes[QStringLiteral("Two")]) << "cancelled";
    EXPECT_EQ(f.server.waitingRoom().printouts(), 0);
}

TEST(PrintServerWaiting, TheNinthIsRefusedAndNoneOfTheEightIsDropped)
{
    Fixture f;
    f.presenter.holdAnswers = true;
    std::map<QString, bool> outcomes;
    for (int i = 1; i <= 8; ++i)
        dispatchNoWait(f, i % 2 ? "saveToPDF" : "showPrintDialog", QStringLiteral("Waiting %1").arg(i), outcomes);
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Ninth"), outcomes);
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Ninth")); }));
    EXPECT_FALSE(outcomes[QStringLiteral("Ninth")]);
    EXPECT_TRUE(f.log.contains(QString::fromUtf8("Refusing printout \u201CNinth\u201D: too many printouts are waiting for an answer")))
        << f.log.lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.incoming() + QStringLiteral("/Ninth.pdf")));
    EXPECT_EQ(QDir(f.incoming()).entryList(QDir::Files).size(), 8);
    EXPECT_EQ(outcomes.size(), 1u);

    // Once one was answered, there is room for another.
    ASSERT_TRUE(f.presenter.answerOldest());
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Waiting 1")); }));
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Tenth"), outcomes);
    for (int left = 8; left > 0; --left) {
        ASSERT_TRUE(waitUntil([&] { return f.presenter.heldCount() == 1; })) << left;
        ASSERT_TRUE(f.presenter.answerOldest());
    }
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 10u; }));
    EXPECT_TRUE(outcomes[QStringLiteral("Waiting 1")]) << "a cancelled panel is an answer";
    EXPECT_EQ(outcomes.count(QStringLiteral("Tenth")), 1u);
    EXPECT_EQ(f.presenter.mostShownAtOnce, 1);
    EXPECT_EQ(f.presenter.savePanels.size() + f.presenter.printDialogs.size(), 9);
}

// The bytes count as well: a printout that would take the waiting ones past the limit is refused
// while fewer than eight wait.
TEST(PrintServerWaiting, TheBytesOfTheWaitingPrintoutsAreBounded)
{
    Fixture f;
    const QByteArray pdf = minimalPdf();
    f.server.setWaitingLimits({8, 2 * pdf.size() + pdf.size() / 2});
    f.presenter.holdAnswers = true;
    std::map<QString, bool> outcomes;
    dispatchNoWait(f, "saveToPDF", QStringLiteral("One"), outcomes, pdf);
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Two"), outcomes, pdf);
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Three"), outcomes, pdf);
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Three")); }));
    EXPECT_FALSE(outcomes[QStringLiteral("Three")]);
    EXPECT_EQ(f.server.waitingRoom().printouts(), 2);
    EXPECT_EQ(f.server.waitingRoom().bytes(), 2 * pdf.size());
}

// With Qt's own dialogs: one save panel on screen at a time, the next one after it closed.
TEST(PrintServerWaiting, OneRealPanelAtATime)
{
    PrivateHome home;
    WidgetPresenter presenter;
    UserDefaults defaults{QString::fromLatin1(kHelperIdentifier)};
    PrintServer server{presenter, defaults};
    int finished = 0;
    for (const char* title : {"North", "South"})
        server.dispatch(dictionaryFor(QStringLiteral("saveToPDF"), minimalPdf(), QString::fromLatin1(title)), {},
                        [&](bool) { ++finished; });
    const auto visiblePanels = [] {
        QList<QFileDialog*> panels;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                panels.append(dialog);
        return panels;
    };
    for (const char* title : {"North", "South"}) {
        ASSERT_TRUE(waitUntil([&] { return visiblePanels().size() == 1; }, 5000)) << title;
        QCoreApplication::processEvents();
        ASSERT_EQ(visiblePanels().size(), 1) << title;
        QFileDialog* panel = visiblePanels().first();
        EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).completeBaseName(), QString::fromLatin1(title));
        panel->reject();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitUntil([&] { return finished == 2; }, 5000));
    EXPECT_TRUE(visiblePanels().isEmpty());
}

TEST(PrintServerPurge, RunsOnTheFirstTurnOfTheEventLoop)
{
    Fixture f;
    const QString incoming = incomingFolder(true);
    const QString old = incoming + QStringLiteral("/old.pdf");
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime));
    file.close();
    f.server.start();
    EXPECT_TRUE(QFileInfo::exists(old)) << "not inside start itself";
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(old); }, 5000));
}

// ---- with the private scheduler

// The main road: a printout for a printer asks first, then reaches the printer as the original
// PDF, scaled to fit; ticking the box makes the next one print at once.
TEST(PrintServerPrinting, PrintsOnAPrinterAfterConfirmation)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    ScratchPrinter printer(QStringLiteral("Scratch Desk"));
    const QString identifier = f.startOffering(printer, QStringLiteral("Scratch Desk"));
    ASSERT_FALSE(identifier.isEmpty()) << printer.error().toStdString();

    bool copyWhileAsking = false;
    f.presenter.answerConfirmation = [&](const ConfirmationAlert&) {
        copyWhileAsking = QFileInfo::exists(f.incoming() + QStringLiteral("/Lunch menu.pdf"));
        return ConfirmationAnswer{true, true};
    };
    const QByteArray pdf = minimalPdf(2);
    EXPECT_EQ(f.dispatch(dictionaryFor(identifier, pdf)), true);
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_EQ(f.presenter.alerts[0].messageText, QString::fromUtf8("Print \u201C\u2068Lunch menu\u2069\u201D on Scratch Desk?"));
    EXPECT_EQ(f.presenter.alerts[0].suppressionText, QStringLiteral("Always print on Scratch Desk without asking"));
    EXPECT_TRUE(copyWhileAsking);
    EXPECT_EQ(f.server.defaults().stringListValue(QStringLiteral("printersPrintingWithoutAsking")),
              QStringList{printer.name()}) << "the queue name is remembered";

    EXPECT_EQ(f.dispatch(dictionaryFor(identifier, pdf, QStringLiteral("Second"))), true);
    EXPECT_EQ(f.presenter.alerts.size(), 1) << "no second alert";

    ASSERT_TRUE(printer.waitForCompletedJobs(2));
    const QList<JobInfo> jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0].name, QStringLiteral("Lunch menu"));
    EXPECT_EQ(jobs[1].name, QStringLiteral("Second"));
    EXPECT_EQ(jobs[0].printScaling, QStringLiteral("fit"));
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(ScratchPrinter::spooledDocument(jobs[0].id), pdf);
    EXPECT_TRUE(readAll(printer.outputPath()).startsWith("%!PS")) << "the printer wrote its output";
    EXPECT_TRUE(filesUnder(f.incoming()).isEmpty());
}

// A printout that does not print reports NO and deletes its copy, whether the user refused or
// the scheduler did not take the job; neither is logged.
TEST(PrintServerPrinting, RefusingPrintsNothingAndDeletesTheCopy)
{
    VC_REQUIRE_CUPS();
    const struct { bool print; bool printerVanishes; const char* why; } cases[] = {
        {false, false, "the user refuses"},
        {true, true, "the printer goes while the user decides: the job fails"},
    };
    for (const auto& c : cases) {
        Fixture f;
        ScratchPrinter printer(QStringLiteral("Refusing Desk"));
        const QString identifier = f.startOffering(printer, QStringLiteral("Refusing Desk"));
        ASSERT_FALSE(identifier.isEmpty()) << printer.error().toStdString();
        f.presenter.answerConfirmation = [&](const ConfirmationAlert&) {
            if (c.printerVanishes) {
                EXPECT_TRUE(printer.remove()) << c.why;
            }
            return ConfirmationAnswer{c.print, !c.print};
        };
        EXPECT_EQ(f.dispatch(dictionaryFor(identifier, minimalPdf())), false) << c.why;
        EXPECT_EQ(f.presenter.alerts.size(), 1) << c.why;
        EXPECT_TRUE(printer.jobs().isEmpty()) << c.why;
        EXPECT_TRUE(filesUnder(f.incoming()).isEmpty()) << c.why;
        EXPECT_TRUE(f.server.defaults().stringListValue(QStringLiteral("printersPrintingWithoutAsking")).isEmpty()) << c.why;
        EXPECT_FALSE(f.log.contains(QStringLiteral("Failed to print"))) << c.why;
    }
}

// Identifiers live for one run of the helper; a device that kept one from an earlier run is
// served through the printer's name, and only names the scheduler listed are used.
TEST(PrintServerPrinting, UnknownIdentifiersResolveThroughTheServiceName)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    ScratchPrinter printer(QStringLiteral("Named Desk"));
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    f.server.start();
    ASSERT_FALSE(f.identifierOf(QStringLiteral("Named Desk")).isEmpty());

    const struct { QString serviceName; bool asksForPrinter; const char* why; } cases[] = {
        {QStringLiteral("Named Desk"), true, "the name the device was shown"},
        {printer.name(), true, "the queue name"},
        {QStringLiteral("No Such Desk"), false, "a name no printer has: the print dialog"},
    };
    for (const auto& c : cases) {
        f.presenter.alerts.clear();
        f.presenter.printDialogs.clear();
        QVariantMap dictionary = dictionaryFor(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), minimalPdf());
        dictionary.insert(QStringLiteral("serviceName"), c.serviceName);
        EXPECT_EQ(f.dispatch(dictionary), false) << c.why;   // refused or cancelled
        EXPECT_EQ(f.presenter.alerts.size(), c.asksForPrinter ? 1 : 0) << c.why;
        EXPECT_EQ(f.presenter.printDialogs.size(), c.asksForPrinter ? 0 : 1) << c.why;
        if (!c.asksForPrinter) {
            EXPECT_TRUE(f.log.contains(QStringLiteral("No printer for the chosen service"))) << c.why;
        }
    }
}

// A fax needs the dialog's number and cover page: never asked about, never sent straight away.
TEST(PrintServerPrinting, FaxQueuesAlwaysGoThroughTheDialog)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    QTemporaryDir dir;
    ASSERT_TRUE(writeFaxPpd(dir.filePath(QStringLiteral("fax.ppd"))));
    ScratchPrinter fax(QStringLiteral("Office Fax"), dir.filePath(QStringLiteral("fax.ppd")));
    const QString identifier = f.startOffering(fax, QStringLiteral("Office Fax"));
    ASSERT_FALSE(identifier.isEmpty()) << fax.error().toStdString();
    EXPECT_EQ(f.dispatch(dictionaryFor(identifier, minimalPdf())), false);
    EXPECT_TRUE(f.presenter.alerts.isEmpty());
    ASSERT_EQ(f.presenter.printDialogs.size(), 1);
    EXPECT_EQ(f.presenter.printDialogs[0].printer, fax.name());
}

TEST(PrintServerPrinting, DefaultPrinterIsConfirmedByItsName)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    f.server.start();
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("printToDefault"), minimalPdf())), false);
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_TRUE(f.presenter.alerts[0].messageText.endsWith(QStringLiteral(" on %1?").arg(testPrinter())))
        << f.presenter.alerts[0].messageText.toStdString();
}

// The print target's queue ("Print using Vellumcast", on our own backend) is this computer's
// Print Queue: a device's printout sent to it would come back into the library by a detour. It
// is never offered, and no name a device sends, nor its being the default, prints on it.
TEST(PrintServerPrinting, OurOwnPrintTargetIsNeverOfferedNorPrintedOn)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    f.server.start();
    ASSERT_FALSE(f.identifierOf(testPrinter()).isEmpty()) << "the printers are listed";
    QStringList offered;
    for (const OfferedService& service : f.server.offeredServices())
        offered.append(service.name);
    EXPECT_FALSE(offered.contains(QStringLiteral("Print using Vellumcast"))) << offered.join(u", ").toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("Vellumcast"))) << offered.join(u", ").toStdString();

    const struct { QString serviceIdentifier; QString serviceName; const char* defaultPrinter; const char* why; } cases[] = {
        {QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), QStringLiteral("Print using Vellumcast"), nullptr,
         "an identifier from an earlier run, with the target's description"},
        {QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), QStringLiteral("Vellumcast"), nullptr,
         "the same with the target's queue name"},
        {QStringLiteral("printToDefault"), {}, "Vellumcast", "the user made the target the default"},
    };
    // The queue is shared with the tests running beside this one, which print on it: only a job
    // under one of this test's own titles would be this print server's.
    QStringList titles;
    for (const auto& c : cases) {
        f.presenter.alerts.clear();
        f.presenter.printDialogs.clear();
        if (c.defaultPrinter)
            qputenv("LPDEST", c.defaultPrinter);
        titles.append(QStringLiteral("Lunch menu %1").arg(uuidString()));
        QVariantMap dictionary = dictionaryFor(c.serviceIdentifier, minimalPdf(), titles.last());
        if (!c.serviceName.isEmpty())
            dictionary.insert(QStringLiteral("serviceName"), c.serviceName);
        EXPECT_EQ(f.dispatch(dictionary), false) << c.why;   // the dialog is cancelled
        qunsetenv("LPDEST");
        EXPECT_TRUE(f.presenter.alerts.isEmpty()) << c.why;
        ASSERT_EQ(f.presenter.printDialogs.size(), 1) << c.why;
    }
    for (const JobInfo& job : ScratchPrinter::jobsOn(QStringLiteral("Vellumcast")))
        EXPECT_FALSE(titles.contains(job.name)) << "printed on our own queue as job " << job.id << ": "
                                                << job.name.toStdString();
}

// Without a default printer, "Send to Default Printer" must not print unconfirmed on whatever
// the system picks: the user chooses in the dialog.
TEST(PrintServerPrinting, NoDefaultPrinterOpensTheDialog)
{
    Fixture f;
    // The user's choice of default names a printer that does not exist (or there is no
    // scheduler at all): there is no default printer.
    qputenv("LPDEST", "vc_no_such_default");
    f.server.start();
    EXPECT_EQ(f.dispatch(dictionaryFor(QStringLiteral("printToDefault"), minimalPdf())), false);
    qunsetenv("LPDEST");
    EXPECT_TRUE(f.presenter.alerts.isEmpty());
    EXPECT_EQ(f.presenter.printDialogs.size(), 1);
    EXPECT_TRUE(f.log.contains(QStringLiteral("No default printer")));
}

// A printout for a printer the user prints on without asking goes straight to it, past a save
// panel that waits for its answer.
TEST(PrintServerWaiting, PrintingWithoutAskingNeverWaitsBehindAPanel)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    ScratchPrinter printer(QStringLiteral("Unasked Desk"));
    f.server.defaults().setValue(QString::fromLatin1(kPrintersPrintingWithoutAsking), QStringList{printer.name()});
    const QString identifier = f.startOffering(printer, QStringLiteral("Unasked Desk"));
    ASSERT_FALSE(identifier.isEmpty()) << printer.error().toStdString();
    f.presenter.holdAnswers = true;
    std::map<QString, bool> outcomes;
    dispatchNoWait(f, "saveToPDF", QStringLiteral("Waiting"), outcomes);
    f.server.dispatch(dictionaryFor(identifier, minimalPdf(), QStringLiteral("Unasked")), {},
                      [&](bool success) { outcomes.emplace(QStringLiteral("Unasked"), success); });
    ASSERT_TRUE(waitUntil([&] { return outcomes.count(QStringLiteral("Unasked")); }, 60000));
    EXPECT_TRUE(outcomes[QStringLiteral("Unasked")]);
    EXPECT_TRUE(printer.waitForCompletedJobs(1));
    EXPECT_EQ(f.presenter.heldCount(), 1) << "the panel is still up";
    EXPECT_TRUE(f.presenter.alerts.isEmpty());
    EXPECT_EQ(f.server.waitingRoom().printouts(), 1);
}

// Two printouts wait to be confirmed for the same printer; the user ticks the box on the first,
// and the second prints without asking again.
TEST(PrintServerWaiting, TickingTheBoxAnswersThoseWaitingForThatPrinter)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    ScratchPrinter printer(QStringLiteral("Ticked Desk"));
    const QString identifier = f.startOffering(printer, QStringLiteral("Ticked Desk"));
    ASSERT_FALSE(identifier.isEmpty()) << printer.error().toStdString();
    f.presenter.holdAnswers = true;
    f.presenter.answerConfirmation = [](const ConfirmationAlert&) { return ConfirmationAnswer{true, true}; };
    std::map<QString, bool> outcomes;
    for (const char* title : {"First", "Second"})
        f.server.dispatch(dictionaryFor(identifier, minimalPdf(), QString::fromLatin1(title)), {},
                          [&outcomes, title](bool success) { outcomes.emplace(QString::fromLatin1(title), success); });
    // Each asks the scheduler for its printer first; the second waits once it knows it will ask.
    ASSERT_TRUE(waitUntil([&] { return f.server.waitingRoom().printouts() == 2; }));
    EXPECT_EQ(f.presenter.heldCount(), 1);
    ASSERT_TRUE(f.presenter.answerOldest());
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2u; }, 60000));
    EXPECT_TRUE(outcomes[QStringLiteral("First")]);
    EXPECT_TRUE(outcomes[QStringLiteral("Second")]);
    ASSERT_EQ(f.presenter.alerts.size(), 1) << "no second alert";
    EXPECT_TRUE(f.presenter.alerts[0].messageText.contains(QStringLiteral("First")));
    EXPECT_TRUE(printer.waitForCompletedJobs(2));
    EXPECT_EQ(f.server.waitingRoom().printouts(), 0);
}

// Stopped printers are not offered; the advertisement is rebuilt when printers come, stop,
// resume and go, and a printer keeps its identifier for the whole run.
TEST(PrintServerAdvertisement, FollowsPrintersThatComeStopResumeAndGo)
{
    VC_REQUIRE_CUPS();
    Fixture f;
    int updates = 0;
    f.server.setAdvertisementUpdate([&] { ++updates; });
    f.server.start();
    ASSERT_TRUE(waitUntil([&] { return updates >= 1; })) << "the first printer list counts";

    const auto offered = [&](const QString& name) {
        for (const OfferedService& service : f.server.offeredServices())
            if (service.name == name)
                return service.identifier;
        return QString();
    };
    ScratchPrinter printer(QStringLiteral("Moving Desk"));
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    int before = updates;
    ASSERT_TRUE(waitUntil([&] { return !offered(QStringLiteral("Moving Desk")).isEmpty(); }));
    EXPECT_GT(updates, before);
    const QString identifier = offered(QStringLiteral("Moving Desk"));

    before = updates;
    ASSERT_TRUE(printer.disable());
    ASSERT_TRUE(waitUntil([&] { return offered(QStringLiteral("Moving Desk")).isEmpty(); }));
    EXPECT_GT(updates, before);

    before = updates;
    ASSERT_TRUE(printer.enable());
    ASSERT_TRUE(waitUntil([&] { return !offered(QStringLiteral("Moving Desk")).isEmpty(); }));
    EXPECT_GT(updates, before);
    EXPECT_EQ(offered(QStringLiteral("Moving Desk")), identifier) << "same identifier for the whole run";

    before = updates;
    ASSERT_TRUE(printer.remove());
    ASSERT_TRUE(waitUntil([&] { return offered(QStringLiteral("Moving Desk")).isEmpty(); }));
    EXPECT_GT(updates, before);
}
