#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vc::commandline {

// What a program says about itself in its help and version texts.
struct Program {
    QString name;        // as the user types it; the usage line and the version line begin with it
    QString description; // one line under the usage line
    // The arguments besides the options, as the usage line shows them ("[file...]") and what
    // they are. A program without them refuses any.
    QString argumentsSyntax;
    QString argumentsDescription;
};

// What a command line asks the program to do.
struct Request {
    enum class Action { start, help, helpWithQtOptions, version, refuse };
    Action action = Action::start;
    QStringList arguments; // besides the options, in their order: the main program's files
    QString platform;      // the value of Qt's -platform, empty when none was given
    QString display;       // the value of Qt's -display, empty when none was given
    QString error;         // why the command line was refused
};

// The command line as the program got it (the program itself first), decoded as Qt decodes it.
QStringList argumentsOf(int argc, char** argv);

// Reads a command line the way the program and its application object take it together: the
// program's own options (-h/--help, --help-all, -v/--version), the options Qt's application
// object takes from the same command line (-platform, -style, -display and the others it
// documents), and the arguments. Needs no application object, so that help and version are
// answered where no display is.
Request parse(const Program& program, const QStringList& arguments);

QString helpText(const Program& program, bool withQtOptions);
QString versionText(const Program& program);

// Answers a request that is not to start, before the program makes anything else: help and
// version on standard output with status 0, a refused command line with the reason and the
// usage on standard error with status 2. Empty when the program is to start.
std::optional<int> answer(const Program& program, const Request& request);

} // namespace vc::commandline
