#include "support/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vc::commandline {

namespace {

const QString kVersion = QStringLiteral(VC_PROGRAM_VERSION);
constexpr qsizetype kLineWidth = 79;

// An option that Qt's application object takes out of the command line itself. Qt takes each
// with one dash or two, its value as the next argument; only the widget style options also take
// "=value". Seen here so that they are neither unknown options nor files; the command line
// reaches the application object unchanged.
struct QtOption {
    const char* name;
    const char* valueName; // null: a switch
    const char* description;
    bool takesEqualsForm = false;
};

// Qt 6's own texts where it has them.
const QtOption kQtOptions[] = {
    {"platform", "platformName[:options]",
     "QPA plugin. See QGuiApplication documentation for available options for each plugin."},
    {"platformpluginpath", "path", "Path to the platform plugins."},
    {"platformtheme", "theme", "Platform theme."},
    {"plugin", "plugin", "Additional plugins to load, can be specified multiple times."},
    {"qwindowgeometry", "geometry", "Window geometry for the main window, using the X11-syntax, like 100x100+50+50."},
    {"qwindowicon", "icon", "Default window icon."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", nullptr, "Sets the application's layout direction to Qt::RightToLeft (debugging helper)."},
    {"session", "session", "Restores the application from an earlier session."},
    {"style", "style", "Widget style, for instance Fusion.", true},
    {"stylesheet", "file", "Style sheet file for the widgets.", true},
    {"widgetcount", nullptr, "Prints, at the end, how many widgets were left and how many there were at most."},
    // The X11 platform's own; others leave them unused.
    {"display", "display", "Display name, overrides $DISPLAY. X11 only."},
    {"name", "name", "Instance name according to ICCCM 4.1.2.5. X11 only."},
    {"nograb", nullptr, "Disable mouse grabbing (useful in debuggers). X11 only."},
    {"dograb", nullptr, "Force mouse grabbing (even when running in a debugger). X11 only."},
    {"visual", "id", "ID of the X11 Visual to use. X11 only."},
    {"geometry", "geometry", "Alias for --qwindowgeometry. X11 only."},
    {"icon", "icon", "Alias for --qwindowicon. X11 only."},
    {"title", "title", "Alias for --qwindowtitle. X11 only."},
};

const QtOption* qtOptionNamed(const QString& name)
{
    for (const QtOption& option : kQtOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// The program's own options, made the way Qt makes them, so that they and their texts are Qt's;
// Qt's help option brings --help-all with it.
struct OwnOptions {
    QCommandLineOption help;
    QCommandLineOption version;
    QString helpAll = QStringLiteral("help-all");
    QString helpAllDescription = QCommandLineParser::tr("Displays help including Qt specific options.");
};

OwnOptions addOwnOptions(QCommandLineParser& parser)
{
    QCommandLineOption help = parser.addHelpOption();
    return {help, parser.addVersionOption()};
}

QString optionNames(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QStringLiteral(" <%1>").arg(option.valueName());
    return text;
}

// One entry of a list: its name in a column of the given width, its description filled to the
// line width beside it.
QString entry(const QString& name, const QString& description, qsizetype column)
{
    QString text = QStringLiteral("  ") + name.leftJustified(column - 2);
    qsizetype lineLength = text.size();
    bool lineEmpty = true;
    for (const QString& word : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!lineEmpty && lineLength + 1 + word.size() > kLineWidth) {
            text += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
            lineLength = column;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            text += QLatin1Char(' ');
            ++lineLength;
        }
        text += word;
        lineLength += word.size();
        lineEmpty = false;
    }
    return text + QLatin1Char('\n');
}

void write(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

Request parse(const Program& program, const QStringList& arguments)
{
    Request request;
    const auto refuse = [](const QString& error) {
        Request refused;
        refused.action = Request::Action::refuse;
        refused.error = error;
        return refused;
    };

    // Qt's options first, as the application object will see them: what is left is the
    // program's own options and its arguments.
    QStringList own = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            own += arguments.mid(i);
            break;
        }
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2) {
            own.append(argument);
            continue;
        }
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QString name = word.section(QLatin1Char('='), 0, 0);
        const QtOption* option = qtOptionNamed(name);
        if (!option) {
            own.append(argument);
            continue;
        }
        if (name != word) {
            const QString given = argument.section(QLatin1Char('='), 0, 0);
            if (!option->valueName)
                return refuse(QCommandLineParser::tr("Unexpected value after '%1'.").arg(given));
            // Qt would leave "-platform=xcb" alone and start on another platform.
            if (!option->takesEqualsForm)
                return refuse(QStringLiteral("Qt's option '%1' takes its value as the next argument, not after '='.")
                                  .arg(given));
            continue;
        }
        if (!option->valueName)
            continue;
        if (++i == arguments.size())
            return refuse(QCommandLineParser::tr("Missing value after '%1'.").arg(argument));
        if (name == QLatin1String("platform"))
            request.platform = arguments[i];
        else if (name == QLatin1String("display"))
            request.display = arguments[i];
    }

    QCommandLineParser parser;
    // One dash or two for a long option, as Qt's own options take them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const OwnOptions options = addOwnOptions(parser);
    if (!parser.parse(own))
        return refuse(parser.errorText());
    // The order Qt's own answer takes.
    if (parser.isSet(options.version)) {
        request.action = Request::Action::version;
    } else if (parser.isSet(options.help)) {
        request.action = Request::Action::help;
    } else if (parser.isSet(options.helpAll)) {
        request.action = Request::Action::helpWithQtOptions;
    } else {
        request.arguments = parser.positionalArguments();
        if (program.argumentsSyntax.isEmpty() && !request.arguments.isEmpty())
            return refuse(QStringLiteral("Unexpected argument '%1'.").arg(request.arguments.first()));
    }
    return request;
}

QString helpText(const Program& program, bool withQtOptions)
{
    QCommandLineParser parser;
    const OwnOptions options = addOwnOptions(parser);
    QList<std::pair<QString, QString>> entries;
    entries.append({optionNames(options.help), options.help.description()});
    entries.append({QStringLiteral("--") + options.helpAll, options.helpAllDescription});
    entries.append({optionNames(options.version), options.version.description()});
    if (withQtOptions) {
        for (const QtOption& option : kQtOptions) {
            QString name = QStringLiteral("--") + QLatin1String(option.name);
            if (option.valueName)
                name += QStringLiteral(" <%1>").arg(QLatin1String(option.valueName));
            entries.append({name, QString::fromLatin1(option.description)});
        }
    }
    qsizetype column = program.argumentsSyntax.size();
    for (const auto& [name, description] : entries)
        column = std::max(column, name.size());
    column += 4; // two spaces before, two after

    QString usage = program.name + QStringLiteral(" [options]");
    if (!program.argumentsSyntax.isEmpty())
        usage += QLatin1Char(' ') + program.argumentsSyntax;
    QString text = QStringLiteral("Usage: %1\n%2\n\nOptions:\n").arg(usage, program.description);
    for (const auto& [name, description] : entries)
        text += entry(name, description, column);
    if (!program.argumentsSyntax.isEmpty()) {
        // "[file...]" is listed as "file...".
        QString argument = program.argumentsSyntax;
        argument.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        text += QStringLiteral("\nArguments:\n") + entry(argument, program.argumentsDescription, column);
    }
    return text;
}

QString versionText(const Program& program)
{
    return program.name + QLatin1Char(' ') + kVersion + QLatin1Char('\n');
}

std::optional<int> answer(const Program& program, const Request& request)
{
    switch (request.action) {
    case Request::Action::start:
        return std::nullopt;
    case Request::Action::help:
    case Request::Action::helpWithQtOptions:
        write(stdout, helpText(program, request.action == Request::Action::helpWithQtOptions));
        return 0;
    case Request::Action::version:
        write(stdout, versionText(program));
        return 0;
    case Request::Action::refuse:
        write(stderr, QStringLiteral("%1: %2\n").arg(program.name, request.error) + helpText(program, false));
        return 2;
    }
    return 2;
}

} // namespace vc::commandline
