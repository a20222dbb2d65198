#include "app/PdfService.h"

#include "platform/cups/CupsPrinters.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"
#include "support/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace vc {

namespace {

// These three values together describe the last complete installation; install() writes them and
// needsToInstall() compares them.
const QString kServiceVersionKey = QStringLiteral("serviceVersion");
const QString kServicePathKey = QStringLiteral("servicePath");
const QString kServiceBundleVersionKey = QStringLiteral("serviceBundleVersion");

// The first line of every file the installation writes: what carries it is ours to replace.
constexpr char kMarker[] = "# Written by Vellumcast, which writes it again when it moves or is updated.";

// exists() follows links and is false for a dangling one, so isSymLink() is asked too: a dangling
// link still counts as something in the way.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A link is never ours, even when its target carries the marker, and neither is a file that cannot
// be read. Only the first line is compared, so later edits below the marker do not protect a file
// from being replaced.
bool isOurs(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readLine().trimmed() == kMarker;
}

// Exec of a D-Bus activation file, and a path in a command for the shell: split like a shell
// command line, without expansions.
QString shellQuoted(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Exec of a desktop entry (freedesktop.org desktop entries, "The Exec key"): the path in double
// quotes with ", `, $ and \ escaped, then every backslash doubled for the string value, and %
// doubled so that no field code is read into it.
QString desktopExecQuoted(const QString& path)
{
    // The order matters: doubling comes after escaping, so that the backslashes added by the loop
    // are doubled too. A path part a$b becomes a\$b and then a\\$b, a single backslash ends up as
    // four, and 100% becomes 100%%.
    QString inner;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        inner += c;
    }
    inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

bool hasLineBreakOrControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

// Only composes the paths; the folders are made by install().
PdfServicePlaces PdfServicePlaces::ofCurrentUser()
{
    const QString data = xdgFolder("XDG_DATA_HOME", ".local/share");
    const QString identifier = QString::fromLatin1(kMainAppIdentifier);
    PdfServicePlaces places;
    places.servicesFolder = data + QStringLiteral("/dbus-1/services");
    places.activationFile = places.servicesFolder + QLatin1Char('/') + identifier + QStringLiteral(".service");
    places.applicationsFolder = data + QStringLiteral("/applications");
    places.desktopEntry = places.applicationsFolder + QLatin1Char('/') + identifier + QStringLiteral(".desktop");
    return places;
}

ServiceProgram ServiceProgram::current()
{
    // applicationFilePath() needs the application object, so this may be called only once that
    // exists.
    return {QCoreApplication::applicationFilePath(), QStringLiteral(VC_BUNDLE_VERSION)};
}

PdfService::PdfService(UserDefaults& defaults, PdfServicePlaces places, ServiceProgram program, ModifierQuery modifiers,
                       QueueCheck queueCheck)
    : m_defaults(defaults), m_places(std::move(places)), m_program(std::move(program)), m_modifiers(std::move(modifiers)),
      m_queueCheck(std::move(queueCheck))
{
}

PdfService::QueueState PdfService::askSchedulerForPrintQueue()
{
    // No catalog at all means the scheduler gave no answer, which is kept apart from an answer
    // that lacks the queue.
    const std::optional<cups::Catalog> catalog = cups::fetchCatalog();
    if (!catalog)
        return QueueState::SchedulerSilent;
    return catalog->find(QString::fromLatin1(kPrintQueue)) ? QueueState::Present : QueueState::Missing;
}

QString PdfService::printTargetInstallCommand(const QString& programFolder)
{
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/../") + QStringLiteral(VC_INSTALLED_PRINT_TARGET_SCRIPT));
    const QString script = QFileInfo(installed).isFile() ? installed : QStringLiteral(VC_INSTALL_PRINT_TARGET_SCRIPT);
    // Quoted only where the shell would split or expand it, so that the usual path reads plainly.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,=_-]+$"));
    return QStringLiteral("sudo bash ") + (plain.match(script).hasMatch() ? script : shellQuoted(script));
}

// One mismatch is enough to ask for an installation. The record is compared before the disk is
// looked at, and the two files are tested for presence only, not for their content.
bool PdfService::needsToInstall() const
{
    // The query may be empty, and calling an empty std::function would throw.
    if (m_modifiers && (m_modifiers() & Qt::ShiftModifier))
        return true;
    if (!m_defaults.contains(kServiceVersionKey) || m_defaults.integerValue(kServiceVersionKey) != kServiceVersion)
        return true;
    if (m_defaults.stringValue(kServicePathKey) != m_program.path)
        return true;
    if (m_defaults.stringValue(kServiceBundleVersionKey) != m_program.bundleVersion)
        return true;
    if (!QFileInfo(m_places.servicesFolder).isDir())
        return true;
    // A file put there by someone else counts as present here, although install() would refuse to
    // replace it.
    return !somethingAt(m_places.activationFile) || !somethingAt(m_places.desktopEntry);
}

QByteArray PdfService::activationFileText() const
{
    return QByteArray(kMarker) + "\n[D-BUS Service]\nName=" + kMainAppIdentifier + "\nExec="
        + shellQuoted(m_program.path).toUtf8() + "\n";
}

// Takes the compiled-in entry line by line and replaces its Exec lines with the current path; the
// other lines are copied with their own line ends. An entry that cannot be opened gives an empty
// text, which install() treats as a failure.
QByteArray PdfService::desktopEntryText() const
{
    QFile resource(QStringLiteral(":/com.tamsel.VellumcastMac.desktop"));
    QByteArray text = QByteArray(kMarker) + "\n";
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    while (!resource.atEnd()) {
        const QByteArray line = resource.readLine();
        // %F is added after the quoting, because desktopExecQuoted() would double its percent sign
        // and it would no longer stand for the files.
        if (line.startsWith("Exec="))
            text += "Exec=" + desktopExecQuoted(m_program.path).toUtf8() + " %F\n";
        else
            text += line;
    }
    return text;
}

// The files are replaced one after the other, so a failure at the desktop entry leaves a new
// activation file behind with the old record.
PdfService::Outcome PdfService::install()
{
    if (!QDir().mkpath(m_places.servicesFolder) || !QFileInfo(m_places.servicesFolder).isDir())
        return {Failure::FolderNotCreatable, m_places.servicesFolder};
    // A line break in the path would end the Exec line and start keys of its own.
    if (hasLineBreakOrControl(m_program.path))
        return {Failure::NotWritten, QStringLiteral("the program's path holds a control character")};
    // The result is not looked at: if this folder is missing, opening the desktop entry below
    // fails and is reported as NotWritten.
    QDir().mkpath(m_places.applicationsFolder);
    for (const auto& [path, text] : {std::pair{m_places.activationFile, activationFileText()},
                                     std::pair{m_places.desktopEntry, desktopEntryText()}}) {
        // What someone else put there stays: only a file this program wrote is replaced.
        if (somethingAt(path) && !isOurs(path))
            return {Failure::NotWritten, QStringLiteral("%1 is not Vellumcast's").arg(path)};
        // QSaveFile writes to a temporary file and puts it in place at commit(), so an early
        // return keeps the old file whole. Without the fallback, open() fails where no temporary
        // file can be made instead of writing over the old one directly.
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (text.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            return {Failure::NotWritten, QStringLiteral("%1: %2").arg(path, file.errorString())};
    }
    // Reached only when both files are committed.
    m_defaults.setValue(kServiceVersionKey, qint64(kServiceVersion));
    m_defaults.setValue(kServiceBundleVersionKey, m_program.bundleVersion);
    m_defaults.setValue(kServicePathKey, m_program.path);
    return {};
}

} // namespace vc
