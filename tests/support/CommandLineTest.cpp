/*
 * Feeds argument lists to vc::commandline::parse and compares the whole Request that comes back:
 * action, files, error text, platform and display. The cases sit in one table and run through a
 * single loop, each against one of two sample programs, one that takes files and one that takes
 * none. No application object is needed, since parse works on a plain list of strings.
 */
#include "support/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vc::commandline::Program;
using vc::commandline::Request;
using Action = Request::Action;

const Program kWithFiles{QStringLiteral("Vellumcast"), QStringLiteral("Keeps printouts."), QStringLiteral("[file...]"),
                         QStringLiteral("PDF files to add to the Print Queue.")};
// Gives no texts about arguments, and the cases expect a stray argument to be refused while Qt's
// options and --help still work.
const Program kWithoutArguments{QStringLiteral("VellumcastHelper"), QStringLiteral("Prints."), {}, {}};

// One command line and the Request expected from it. Members left at their defaults are compared
// as well, so a row without files demands that none are returned: "a.pdf --help" and "--bogus
// a.pdf" both yield an empty list.
struct ParseCase {
    const char* why;
    const Program& program;
    QStringList arguments; // after the program's own name
    Action action;
    QStringList files = {};
    QString error = {};
    QString platform = {};
    QString display = {};
};

// The program reads its command line before its application object exists, and that object
// then takes Qt's options out of the same command line itself. The two readings must agree:
// Qt's options (and their values) are neither unknown options nor files.
TEST(CommandLine, ownOptionsQtOptionsAndFilesAreToldApart)
{
    // In the first row -platform, -style and --qwindowtitle each swallow the next argument,
    // -reverse swallows none, and the two options with '=' carry their own value, which leaves
    // a.pdf, b.pdf and c.pdf. Among the actions a refusal beats help, and version beats help,
    // whatever the order: "--help -x" is refused and "--help --version" gives the version.
    const std::vector<ParseCase> cases = {
        {"files among Qt's options", kWithFiles,
         {"-platform", "offscreen", "a.pdf", "-style", "Fusion", "--qwindowtitle", "Print Queue", "b.pdf", "-reverse",
          "-style=Fusion", "--stylesheet=x.qss", "c.pdf"},
         Action::start, {"a.pdf", "b.pdf", "c.pdf"}, {}, "offscreen"},
        // Qt leaves these in place on any other platform; their values were taken for files.
        {"the X11 platform's options and their values", kWithFiles,
         {"-display", ":1", "-title", "Print Queue", "-name", "vc", "--visual", "33", "-nograb", "a.pdf"},
         Action::start, {"a.pdf"}, {}, {}, ":1"},
        {"a Qt option's value is taken whatever it looks like, as Qt takes it", kWithFiles,
         {"-qwindowtitle", "--help", "a.pdf"}, Action::start, {"a.pdf"}},
        {"-- ends the options", kWithFiles, {"--", "-h", "-platform", "--bogus"}, Action::start,
         {"-h", "-platform", "--bogus"}},
        {"a lone dash is a file", kWithFiles, {"-"}, Action::start, {"-"}},
        {"nothing at all", kWithFiles, {}, Action::start},
        {"-h", kWithFiles, {"-h"}, Action::help},
        {"--help after a file", kWithFiles, {"a.pdf", "--help"}, Action::help},
        {"-help, one dash as Qt's own options", kWithFiles, {"-help"}, Action::help},
        {"--help-all", kWithFiles, {"--help-all"}, Action::helpWithQtOptions},
        {"-v", kWithFiles, {"-v"}, Action::version},
        {"--version beside Qt's options", kWithFiles, {"-platform", "offscreen", "--version"}, Action::version,
         {}, {}, "offscreen"},
        {"--version wins over --help, as in Qt", kWithFiles, {"--help", "--version"}, Action::version},
        {"an unknown option", kWithFiles, {"--bogus", "a.pdf"}, Action::refuse, {}, "Unknown option 'bogus'."},
        {"an unknown option is not answered with help", kWithFiles, {"--help", "-x"}, Action::refuse, {},
         "Unknown option 'x'."},
        {"short options do not combine", kWithFiles, {"-hv"}, Action::refuse, {}, "Unknown option 'hv'."},
        {"a Qt option without its value", kWithFiles, {"a.pdf", "-platform"}, Action::refuse, {},
         "Missing value after '-platform'."},
        // Qt would leave it alone and start on another platform than the one asked for.
        {"a Qt option's value after '='", kWithFiles, {"--platform=offscreen"}, Action::refuse, {},
         "Qt's option '--platform' takes its value as the next argument, not after '='."},
        {"a Qt switch with a value", kWithFiles, {"-reverse=1"}, Action::refuse, {},
         "Unexpected value after '-reverse'."},
        {"a program without arguments refuses one", kWithoutArguments, {"-platform", "offscreen", "stray"},
         Action::refuse, {}, "Unexpected argument 'stray'."},
        {"a program without arguments still takes Qt's options", kWithoutArguments, {"-platform", "offscreen"},
         Action::start, {}, {}, "offscreen"},
        {"a program without arguments answers --help", kWithoutArguments, {"--help"}, Action::help},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The program's name goes in front as the first element, as in a real command line, and
        // must not come back as a file.
        const Request request = vc::commandline::parse(c.program, QStringList{c.program.name} + c.arguments);
        // Compared as int so that a failure prints readable numbers.
        EXPECT_EQ(int(request.action), int(c.action));
        EXPECT_EQ(request.arguments, c.files) << request.arguments.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(request.error.toStdString(), c.error.toStdString());
        EXPECT_EQ(request.platform.toStdString(), c.platform.toStdString());
        EXPECT_EQ(request.display.toStdString(), c.display.toStdString());
    }
}

} // namespace
