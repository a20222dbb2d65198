#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

#include <functional>

namespace vc {

class UserDefaults;

// The per-user half of the print target, which the launch check installs and verifies: the
// D-Bus activation file through which the print target's backend starts the program when it is
// not running (it names the program's absolute path, so moving or updating the program makes it
// stale, like an alias), and a desktop entry through which file managers offer to open PDFs
// with the program.
struct PdfServicePlaces {
    QString servicesFolder;     // $XDG_DATA_HOME/dbus-1/services
    QString activationFile;     // com.tamsel.VellumcastMac.service in it
    QString applicationsFolder; // $XDG_DATA_HOME/applications
    QString desktopEntry;       // com.tamsel.VellumcastMac.desktop in it

    static PdfServicePlaces ofCurrentUser();
};

// The program the files start, as it runs now.
struct ServiceProgram {
    QString path;          // absolute
    QString bundleVersion; // changes with every build that is installed
    static ServiceProgram current();
};

class PdfService {
public:
    // The version of the installation scheme, kept in "serviceVersion".
    static constexpr int kServiceVersion = 3;

    // The system's print queue of the print target, which the run command's install step adds.
    static constexpr auto kPrintQueue = "Vellumcast";
    enum class QueueState { Present, Missing, SchedulerSilent };
    // Blocking: called off the main thread.
    using QueueCheck = std::function<QueueState()>;
    static QueueState askSchedulerForPrintQueue();
    // The command that adds that queue, for the user to run: the install script under the prefix
    // of a program installed in programFolder (its bin folder), else the source tree's script,
    // for a program run from its build.
    static QString printTargetInstallCommand(const QString& programFolder);

    using ModifierQuery = std::function<Qt::KeyboardModifiers()>;
    // modifiers: the keys held right now (QGuiApplication::queryKeyboardModifiers in the
    // program); holding Shift while the check runs installs again.
    PdfService(UserDefaults& defaults, PdfServicePlaces places, ServiceProgram program, ModifierQuery modifiers,
               QueueCheck queueCheck = askSchedulerForPrintQueue);

    const PdfServicePlaces& places() const { return m_places; }
    const QueueCheck& queueCheck() const { return m_queueCheck; }
    void setQueueCheck(QueueCheck check) { m_queueCheck = std::move(check); }
    void setModifierQuery(ModifierQuery query) { m_modifiers = std::move(query); }

    bool needsToInstall() const;

    enum class Failure {
        None,
        FolderNotCreatable, // the services folder neither exists nor can be made
        NotWritten,         // a file could not be written; the defaults are left as they were
    };
    struct Outcome {
        Failure failure = Failure::None;
        QString reason; // for the log
    };
    // Writes both files (replacing only files this program wrote), then the three defaults.
    Outcome install();

    // The files' text for this program.
    QByteArray activationFileText() const;
    QByteArray desktopEntryText() const;

private:
    UserDefaults& m_defaults;
    PdfServicePlaces m_places;
    ServiceProgram m_program;
    ModifierQuery m_modifiers;
    QueueCheck m_queueCheck;
};

} // namespace vc
