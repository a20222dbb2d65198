#pragma once

#include <QString>

namespace vc {

// The folder an XDG variable names ("XDG_DATA_HOME"), or the home folder plus the standard
// fallback (".local/share") when it is unset or not absolute.
QString xdgFolder(const char* variable, const char* fallbackUnderHome);
// Creates the parents as needed and the folder itself 0700; true when it exists afterwards.
bool makePrivateFolder(const QString& path);

} // namespace vc
