#pragma once

#include <QString>

#include <optional>

namespace vc {

// "Vellumcast for Mac" in $XDG_DATA_HOME (or ~/.local/share), shared by both programs.
// Not created here.
QString applicationSupportFolder();
// Creates the folder (0700) when it is missing; the path, or an empty string on failure.
QString ensureApplicationSupportFolder();

// The log files' text, newest lines last, cut to at most maxSize UTF-16 units from the end.
QString logFilesContent(qsizetype maxSize);
// The last 5,000 units of the log; nothing when there is no log text.
std::optional<QString> crashReportApplicationLog();

// After an error was shown: an error the user could not recover from ends the application.
void didPresentErrorWithRecovery(bool didRecover);

} // namespace vc
