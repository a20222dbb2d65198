#pragma once

#include <QString>

namespace vc::avahi {

// The name the user gave the computer (PRETTY_HOSTNAME in /etc/machine-info, as the desktop's
// settings write it), or empty when none is set. A service published without a name of its own
// carries it; without one, the host name.
QString prettyHostName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));

} // namespace vc::avahi
