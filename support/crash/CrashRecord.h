#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vc::crash {

struct LoadedModule {
    quint64 address = 0;
    quint64 size = 0;
    QString buildId; // hex, empty when the module has none
    QString path;
};

// A crash record as the handler wrote it (see CrashHandler.h for the format).
struct CrashRecord {
    QString eventId;
    QString release;
    qint64 timestamp = 0;
    int signal = 0;
    int code = 0;
    quint64 address = 0;
    QString exceptionType;
    QString exceptionValue;
    QList<quint64> frames; // crashing frame first
    QList<LoadedModule> modules;
    bool complete = false;

    // Nothing without the first line and a well-formed event identifier; a record cut short
    // gives what it holds.
    static std::optional<CrashRecord> parse(const QByteArray& text);
};

} // namespace vc::crash
