// The per-user print service: the launch check's decision, the files it writes, and what the
// program says about it.
#include "tests/app/ui/UiTestSupport.h"

#include "app/AppDelegate.h"
#include "app/PdfService.h"
#include "support/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::filesIn;
using vc::test::readFile;
using vc::test::writeText;

namespace {

// The installer in most tests. The moved and updated cases each change one field of it and keep
// the other, so each shows that one difference is enough to install again.
const ServiceProgram kProgram{QStringLiteral("/opt/vellumcast/bin/Vellumcast"), QStringLiteral("1.2.0")};

// The program's service, as a launch makes it, with the keys held set by the test.
struct Service {
    // The key query captures this and reads held at the moment of the call, so a test can change
    // the keys after construction. For the same reason the object has to stay where it was built:
    // a copy's query would still read the first object's held. The queue is reported as present,
    // so no real printing system is asked.
    explicit Service(UserDefaults& defaults, ServiceProgram program = kProgram)
        : service(defaults, PdfServicePlaces::ofCurrentUser(), std::move(program), [this] { return held; },
                  [] { return PdfService::QueueState::Present; })
    {
    }
    // Declared before service, so it is initialised first and outlives it; the query handed to
    // service reads it.
    Qt::KeyboardModifiers held = Qt::NoModifier;
    PdfService service;
};

// What differs between the installation and the next check is given by change, by program, or by
// neither. The expected answer of needsToInstall() is in installs.
struct DecisionCase {
    const char* why;
    std::function<void(test::Library&, Service&)> change; // applied after one installation
    std::optional<ServiceProgram> program;                 // the program that checks, when not the installer
    bool installs;
};

// Each case installs once with kProgram, then asks a second Service over the same defaults and
// folders, as a later launch would. That second one knows of the installation only through what
// was stored.
TEST(PdfService, theLaunchCheckInstallsWhenMissingOutdatedOrAsked)
{
    const auto noChange = [](test::Library&, Service&) {};
    // The version case stores 2 where an installation records 3. The three cases that remove
    // something from disk leave the defaults matching, so the check has to look at the files as
    // well as the recorded values.
    const std::vector<DecisionCase> cases = {
        {"nothing changed since the last installation", noChange, std::nullopt, false},
        {"Shift held while the check runs", [](test::Library&, Service& s) { s.held = Qt::ShiftModifier; }, std::nullopt, true},
        {"Shift among other keys", [](test::Library&, Service& s) { s.held = Qt::ShiftModifier | Qt::ControlModifier; },
         std::nullopt, true},
        {"other keys alone", [](test::Library&, Service& s) { s.held = Qt::ControlModifier | Qt::AltModifier; },
         std::nullopt, false},
        {"never installed", [](test::Library& l, Service&) {
             // All three keys go, while the installed files stay on disk: the missing record alone
             // must lead to an installation.
             for (const char* key : {"serviceVersion", "servicePath", "serviceBundleVersion"})
                 l.defaults().remove(QString::fromLatin1(key));
         }, std::nullopt, true},
        {"an older installation scheme",
         [](test::Library& l, Service&) { l.defaults().setValue(QStringLiteral("serviceVersion"), qint64(2)); },
         std::nullopt, true},
        {"the program was moved", noChange,
         ServiceProgram{QStringLiteral("/home/me/bin/Vellumcast"), kProgram.bundleVersion}, true},
        {"the program was updated", noChange, ServiceProgram{kProgram.path, QStringLiteral("1.3.0")}, true},
        {"the services folder is gone",
         [](test::Library&, Service& s) { QDir(s.service.places().servicesFolder).removeRecursively(); }, std::nullopt, true},
        {"the activation file is gone",
         [](test::Library&, Service& s) { QFile::remove(s.service.places().activationFile); }, std::nullopt, true},
        {"the desktop entry is gone",
         [](test::Library&, Service& s) { QFile::remove(s.service.places().desktopEntry); }, std::nullopt, true},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A new library for each case, made before the Service because the places are looked up in
        // that constructor. What one case removes or records must not decide the next.
        test::Library library;
        Service installer(library.defaults());
        // Asserted before installing so that the unchanged case means something: the answer goes
        // from true to false only because install() ran in between. A failed ASSERT leaves the
        // whole test, so later cases do not run.
        ASSERT_TRUE(installer.service.needsToInstall()) << "a first launch installs";
        ASSERT_EQ(installer.service.install().failure, PdfService::Failure::None);
        // Built before the change is applied, since the change works on this object: it sets its
        // held keys or removes files at its places.
        Service checker(library.defaults(), c.program.value_or(kProgram));
        c.change(library, checker);
        EXPECT_EQ(checker.service.needsToInstall(), c.installs);
    }
}

TEST(PdfService, writesAnActivationFileAndADesktopEntryThatStartThisProgram)
{
    test::Library library;
    // Each odd character tests one quoting rule: the space would split the path, the apostrophe
    // would end a single-quoted string, and $HOME would be expanded by a shell outside single
    // quotes.
    const ServiceProgram program{QStringLiteral("/opt/My Programs/it's $HOME/Vellumcast"), QStringLiteral("1.2.0")};
    Service s(library.defaults(), program);
    ASSERT_EQ(s.service.install().failure, PdfService::Failure::None);

    // The expected paths are put together from the environment, not taken from the service, so a
    // wrong folder in places() shows here.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(s.service.places().activationFile, data + QStringLiteral("/dbus-1/services/com.tamsel.VellumcastMac.service"));
    EXPECT_EQ(s.service.places().desktopEntry, data + QStringLiteral("/applications/com.tamsel.VellumcastMac.desktop"));
    // Split into lines so that contains() compares whole lines: a stray character before or after
    // an entry fails, while the order of the lines is left open. In the Exec line, it's becomes
    // 'it'\''s': close the quote, add an escaped apostrophe, open it again.
    const QStringList activation = QString::fromUtf8(readFile(s.service.places().activationFile)).split(QLatin1Char('\n'));
    EXPECT_TRUE(activation.contains(QStringLiteral("[D-BUS Service]")));
    EXPECT_TRUE(activation.contains(QStringLiteral("Name=com.tamsel.VellumcastMac")));
    // The bus splits Exec like a shell command line: the path stays one argument.
    EXPECT_TRUE(activation.contains(QStringLiteral("Exec='/opt/My Programs/it'\\''s $HOME/Vellumcast'")))
        << activation.join(QLatin1Char('|')).toStdString();

    // Two layers of escaping are undone when the entry is read. The file holds \\$HOME; the string
    // rule turns that into \$HOME, and the quoting rule for Exec then gives $HOME. The apostrophe
    // needs no escape within double quotes.
    const QStringList entry = QString::fromUtf8(readFile(s.service.places().desktopEntry)).split(QLatin1Char('\n'));
    EXPECT_TRUE(entry.contains(QStringLiteral("[Desktop Entry]")));
    EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=application/pdf;")));
    // Quoted as the desktop entry format asks: $ escaped, and the escape's backslash doubled.
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/My Programs/it's \\\\$HOME/Vellumcast\" %F")))
        << entry.join(QLatin1Char('|')).toStdString();

    // These are the three values the launch check compares. The path is stored raw, without the
    // quoting used in the files.
    EXPECT_EQ(library.defaults().integerValue(QStringLiteral("serviceVersion")), 3);
    EXPECT_EQ(library.defaults().stringValue(QStringLiteral("servicePath")), program.path);
    EXPECT_EQ(library.defaults().stringValue(QStringLiteral("serviceBundleVersion")), program.bundleVersion);
}

TEST(PdfService, replacesItsOwnFilesAndLeavesAnyoneElsesAlone)
{
    test::Library library;
    Service first(library.defaults(), ServiceProgram{QStringLiteral("/old/Vellumcast"), QStringLiteral("1.0")});
    ASSERT_EQ(first.service.install().failure, PdfService::Failure::None);
    // Same defaults and same places as the first Service, so this installation finds the other
    // program's files already there.
    Service moved(library.defaults());
    ASSERT_EQ(moved.service.install().failure, PdfService::Failure::None);
    // The whole quoted path is looked for, which the earlier /old path cannot satisfy. It also
    // shows that a path without special characters is quoted too.
    EXPECT_TRUE(readFile(moved.service.places().activationFile).contains("Exec='/opt/vellumcast/bin/Vellumcast'"))
        << "its own file from before is replaced";

    // One the user wrote (a wrapper of their own, say) stays, and the defaults do not move on.
    const QByteArray theirs = "[D-BUS Service]\nName=com.tamsel.VellumcastMac\nExec=/usr/local/bin/my-wrapper\n";
    // This file has the same group and the same Name as the program's own, so neither can be what
    // tells the two apart. It replaces the file that the installation just wrote.
    writeText(moved.service.places().activationFile, theirs);
    Service updated(library.defaults(), ServiceProgram{kProgram.path, QStringLiteral("2.0")});
    const PdfService::Outcome outcome = updated.service.install();
    EXPECT_EQ(outcome.failure, PdfService::Failure::NotWritten);
    EXPECT_EQ(readFile(updated.service.places().activationFile), theirs);
    // The record stays at 1.2.0 while the running program is 2.0. That mismatch keeps
    // needsToInstall() true; had the version been stored despite the failure, the next launch
    // would have taken the service for installed.
    EXPECT_EQ(library.defaults().stringValue(QStringLiteral("serviceBundleVersion")), kProgram.bundleVersion);
    EXPECT_TRUE(updated.service.needsToInstall()) << "the next launch tries again";
}

// An empty saysAlso is a stricter case, not a looser one: the informative text must then be
// exactly the one sentence, with nothing about printers after it.
struct SheetCase {
    const char* why;
    PdfService::QueueState queue;
    QStringList saysAlso; // in the informative text besides the Part's sentence
};

TEST(PdfServiceInstall, theSuccessSheetSaysWhetherOtherProgramsCanPrintHere)
{
    // VC_SOURCE_DIR has to be a string literal, since it is joined to the script's path at compile
    // time. The source tree's script is expected because the tests run from a build.
    const QString command = QStringLiteral("sudo bash ") + QStringLiteral(VC_SOURCE_DIR "/scripts/install-print-target.sh");
    const std::vector<SheetCase> cases = {
        {"the system's queue is there", PdfService::QueueState::Present, {}},
        {"the system's queue is missing", PdfService::QueueState::Missing,
         {QStringLiteral("the printer “Print using Vellumcast” is not set up on this computer"), command}},
        {"the printing system does not answer", PdfService::QueueState::SchedulerSilent,
         {QStringLiteral("does not answer"), command}},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        AppDelegate delegate(presenter, library.defaults());
        // Replaces the real keyboard: a Shift key held by whoever runs the tests would force the
        // second installIfNeeded() below to install again.
        delegate.pdfService().setModifierQuery([] { return Qt::NoModifier; });
        delegate.pdfService().setQueueCheck([state = c.queue] { return state; });
        delegate.installIfNeeded();
        // The message need not be there when installIfNeeded() returns, hence the wait. It is an
        // ASSERT because first() on an empty list is not allowed.
        ASSERT_TRUE(test::waitUntil([&] { return !presenter.messages.isEmpty(); }));
        EXPECT_TRUE(presenter.errors.isEmpty());
        EXPECT_EQ(presenter.messages.first().at(0), QStringLiteral("PDF service was successfully installed"));
        const QString informative = presenter.messages.first().at(1);
        EXPECT_TRUE(informative.startsWith(QStringLiteral("Vellumcast is now ready for use."))) << informative.toStdString();
        for (const QString& part : c.saysAlso)
            EXPECT_TRUE(informative.contains(part)) << informative.toStdString();
        if (c.saysAlso.isEmpty()) {
            EXPECT_EQ(informative, QStringLiteral("Vellumcast is now ready for use."));
        }

        // The next launch with nothing changed installs nothing and shows nothing.
        presenter.messages.clear();
        delegate.installIfNeeded();
        // The condition is never met, so this simply lets 100 ms pass; without it, a message
        // arriving late would be missed and the check below would pass too early.
        test::waitUntil([] { return false; }, 100);
        EXPECT_TRUE(presenter.messages.isEmpty());
    }
}

// The command the sheet names for adding the queue. It always named the source tree's script,
// which a user of an installed program may not have: installed, it is the script under the
// program's own prefix; run from a build, the source tree's.
TEST(PdfServiceInstall, theQueueCommandNamesTheScriptOfThisInstallation)
{
    QTemporaryDir folder;
    // Lays out a prefix as an installation has it, with bin beside lib, and returns the script's
    // path unquoted. The script is really written, so the command can be matched against something
    // on disk.
    const auto installTree = [&](const QString& prefix) {
        const QString script = folder.filePath(prefix + QStringLiteral("/lib/vellumcast/printtarget/install-print-target.sh"));
        QDir().mkpath(folder.filePath(prefix + QStringLiteral("/bin")));
        QDir().mkpath(QFileInfo(script).absolutePath());
        writeText(script, "#!/bin/bash\n");
        return script;
    };
    // Expected bare in the command: quotes appear only where the path needs them.
    const QString plain = installTree(QStringLiteral("usr/local"));
    QString spacedQuoted = installTree(QStringLiteral("opt/it's mine"));
    // Turns the path into its form inside single quotes: it's mine becomes it'\''s mine. The outer
    // quotes are added in the table, and they alone take care of the space.
    spacedQuoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    // Only bin is made here, with no script under the prefix; this is the layout that must lead to
    // the source tree's script.
    QDir().mkpath(folder.filePath(QStringLiteral("build/bin")));
    const struct {
        const char* why;
        QString programFolder;
        QString command;
    } cases[] = {
        {"installed", folder.filePath(QStringLiteral("usr/local/bin")), QStringLiteral("sudo bash ") + plain},
        {"installed where the shell would split the path", folder.filePath(QStringLiteral("opt/it's mine/bin")),
         QStringLiteral("sudo bash '") + spacedQuoted + QStringLiteral("'")},
        {"run from a build", folder.filePath(QStringLiteral("build/bin")),
         QStringLiteral("sudo bash " VC_SOURCE_DIR "/scripts/install-print-target.sh")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared as std::string so that a failure prints both commands as readable text.
        EXPECT_EQ(PdfService::printTargetInstallCommand(c.programFolder).toStdString(), c.command.toStdString());
    }
}

// The spoil step runs after the delegate exists and before install(), and gets the delegate's own
// places, so it blocks exactly the paths that will be written.
struct FailureCase {
    const char* why;
    std::function<void(const PdfServicePlaces&)> spoil;
    QString domain;
    QString description;
    QString reason; // part of it
};

TEST(PdfServiceInstall, aFailedInstallationSaysWhatToDoAndWritesNoDefaults)
{
    // Both obstacles are of the wrong kind rather than forbidden, so they hold even for root, whom
    // permission bits would not stop. A file at dbus-1 means no services folder can be made below
    // it. A folder at the activation file's path cannot be opened for writing, and making it also
    // creates the services folder, so that the first step succeeds.
    const std::vector<FailureCase> cases = {
        {"the services folder cannot be made",
         [](const PdfServicePlaces& p) { writeText(QFileInfo(p.servicesFolder).path(), "a file where the folder belongs"); },
         QStringLiteral("PDF Services"), QStringLiteral("Cannot create PDF Services folder"),
         QStringLiteral("Please use the file manager to create the ~/data/dbus-1/services folder")},
        {"the activation file cannot be written",
         [](const PdfServicePlaces& p) { QDir().mkpath(p.activationFile); }, QStringLiteral("NSCocoaErrorDomain"),
         QStringLiteral("Failed to install PDF service"),
         QStringLiteral("Verify that you have write rights to ~/data/dbus-1/services and ~/data/applications")},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        AppDelegate delegate(presenter, library.defaults());
        c.spoil(delegate.pdfService().places());
        // Called directly, without the launch check, so the installation is tried whatever the
        // defaults say.
        delegate.install();
        // Gives a second error or a late success message time to arrive before they are counted.
        test::waitUntil([] { return false; }, 100);
        ASSERT_EQ(presenter.errors.size(), 1);
        EXPECT_EQ(presenter.errors.first().domain, c.domain);
        EXPECT_EQ(presenter.errors.first().description, c.description);
        EXPECT_TRUE(presenter.errors.first().failureReason.contains(c.reason))
            << presenter.errors.first().failureReason.toStdString();
        EXPECT_TRUE(presenter.messages.isEmpty());
        // With no version recorded, the next launch finds the service not installed and tries
        // again.
        EXPECT_FALSE(library.defaults().contains(QStringLiteral("serviceVersion")));
    }
}

TEST(PdfServiceInstall, revealOpensTheFolderOfTheActivationFileMakingItWhenMissing)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    const QString folder = delegate.pdfService().places().servicesFolder;
    // Without this, the check that the folder exists afterwards would prove nothing.
    ASSERT_FALSE(QFileInfo::exists(folder));
    delegate.revealPDFServices();
    EXPECT_EQ(presenter.openedFolders, QStringList{folder});
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(delegate.pdfService().places().activationFile).path(), folder);
}

// The answer is the stored file's name when the document was added, and the reason when it was
// not.
struct PrintedCase {
    const char* why;
    QByteArray data;
    QString title;
    bool added;
    QString answer;
    QStringList queued;
    bool printing;
};

TEST(PrintedDocument, isAddedUnderItsTitleAndTheAnswerSaysWhetherItWas)
{
    const QByteArray pdf = "%PDF-1.4\nprinted";
    // The title ../../x shows the naming rule: the leading dots go, each slash becomes a dash, and
    // .pdf is added, giving -..-x.pdf. With no slash left, the name cannot point outside the queue
    // folder.
    const std::vector<PrintedCase> cases = {
        {"a PDF under Word's title", pdf, QStringLiteral("Microsoft Word - Minutes"), true, QStringLiteral("Minutes.pdf"),
         {QStringLiteral("Minutes.pdf")}, true},
        {"a title that climbs out of the folder", pdf, QStringLiteral("../../x"), true, QStringLiteral("-..-x.pdf"),
         {QStringLiteral("-..-x.pdf")}, true},
        {"not a PDF: refused, nothing added", "plain text", QStringLiteral("Notes"), false,
         QStringLiteral("The document is not a PDF."), {}, false},
    };
    for (const PrintedCase& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        AppDelegate delegate(presenter, library.defaults());
        const desktop::PrintOutcome outcome = delegate.addPrintedDocument({c.data, c.title});
        EXPECT_EQ(outcome.added, c.added);
        EXPECT_EQ(outcome.text, c.answer);
        EXPECT_EQ(filesIn(library.queue()), c.queued);
        EXPECT_EQ(delegate.printing(), c.printing);
        // The refusal goes back only in the answer; no error is shown for it.
        EXPECT_TRUE(presenter.errors.isEmpty());
    }
}

// The print system deletes its job once the program answers: a document that was not stored
// must be answered as such, so that the job is held instead of lost.
TEST(PrintedDocument, aFailedCopyIsAnsweredAsFailedAndShown)
{
    test::Library library;
    QDir().mkpath(library.support());
    // A plain file at the queue folder's path makes storing the document fail, although the
    // document itself is a valid one by the test above.
    writeText(library.queue(), "a file where the folder belongs");
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    const desktop::PrintOutcome outcome = delegate.addPrintedDocument({"%PDF-1.4\nprinted", QStringLiteral("Minutes")});
    EXPECT_FALSE(outcome.added);
    // The two escapes are Unicode's first strong isolate and its closing mark. They keep a file
    // name in a right-to-left script from reordering the sentence around it.
    EXPECT_TRUE(outcome.text.startsWith(QString::fromUtf8("“\u2068Minutes.pdf\u2069” could not be added."))) << outcome.text.toStdString();
    ASSERT_EQ(presenter.errors.size(), 1);
    // Still true although nothing was stored, unlike the refused plain text above, which leaves it
    // false.
    EXPECT_TRUE(delegate.printing());
}

} // namespace
