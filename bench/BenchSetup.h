#pragma once

// What every benchmark that runs the programs' own parts sets up first: no display, and a home
// of its own, so that no setting, library or log of the user's is read or touched.

#include <QByteArray>
#include <QString>

#include <utility>

namespace vc::bench {

// Before the application object: the platform plugin is chosen when it is made.
inline void runHeadless()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline void usePrivateHome(const QString& base)
{
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
                                    {"XDG_CACHE_HOME", "/cache"}, {"XDG_STATE_HOME", "/state"}})
        qputenv(name, (base + QString::fromLatin1(sub)).toUtf8());
}

} // namespace vc::bench
