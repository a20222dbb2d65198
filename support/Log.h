#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vc::log {

// Bits, not thresholds: a level of 5 writes errors and info lines but no warnings.
enum Flag : unsigned { Error = 1, Warning = 2, Info = 4, Debug = 8 };

// Opens "$XDG_STATE_HOME/vellumcast/<program>.log" (65,536 bytes at most, one archived file,
// a fresh file at every launch), the terminal (stderr) and syslog (ident = program).
// Before setUp the lines go to stderr only, at the level errors + warnings.
void setUp(const QString& program, unsigned level);
void setLevel(unsigned mask);
unsigned level();
bool isEnabled(Flag flag);

// Written only when the flag is set in the level.
void write(Flag flag, const QString& line);
// Syslog and stderr, whatever the level.
void systemLine(const QString& line);

// The folder the log files live in ($XDG_STATE_HOME/vellumcast).
QString logFolder();
// The current file first, then the archived one (only files that exist).
QStringList logFilePathsNewestFirst();

// Sees every line written (levelled or system) while it is alive; safe from any thread.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QStringList lines() const;
    bool contains(const QString& part) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vc::log

#define VC_LOG_AT(flag, text)                                                                  \
    do {                                                                                       \
        if (::vc::log::isEnabled(flag))                                                        \
            ::vc::log::write(flag, (text));                                                    \
    } while (0)
#define VC_LOG_ERROR(text) VC_LOG_AT(::vc::log::Error, text)
#define VC_LOG_WARNING(text) VC_LOG_AT(::vc::log::Warning, text)
#define VC_LOG_INFO(text) VC_LOG_AT(::vc::log::Info, text)
#define VC_LOG_DEBUG(text) VC_LOG_AT(::vc::log::Debug, text)
