#pragma once

#include "platform/net/HttpsClient.h"

#include <QByteArrayView>
#include <QString>

namespace vc {

class UserDefaults;

// What the application adds to the update checks, over its defaults.

// The operating system's version as sent with an update check: the major number alone when it
// is above 10 ("12", "14"), else major and minor ("10.15"). productVersion is the system's
// version text (QSysInfo::productVersion()); text it cannot read counts as 0.0.
QString majorVersionText(const QString& productVersion);
// Stores the text in "SUMajorVersionString"; true when it replaced another stored text, which is
// when the skipped version is to be forgotten.
bool noteMajorVersion(UserDefaults& defaults, const QString& text);
// "SUUpdateUUID", made and stored the first time it is asked for.
QString updateUuid(UserDefaults& defaults);
// The "tamsel-newsletter" answer header: its Boolean value goes to "newsletterSubscribed4",
// and a subscription also stops the newsletter prompt ("newsletterSupressed4").
void processResponseHeaders(UserDefaults& defaults, const net::HttpHeaders& headers);

// A Boolean written as text, read the way the maker's server expects it to be: leading
// whitespace, then an optional sign and zeros, then Y, y, T, t or a digit 1-9 means true.
bool textBoolValue(QByteArrayView text);

} // namespace vc
