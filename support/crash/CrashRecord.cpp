/*
 * Turns the text a crash handler wrote back into a CrashRecord. The first line must be the magic
 * string; after it, each line is handled on its own, so a record that was cut short still yields
 * the facts before the cut. Unknown keys are skipped.
 */
#include "support/crash/CrashRecord.h"

#include "support/crash/CrashHandler.h"

namespace vc::crash {

namespace {

// Reads hex after "0x", decimal otherwise; malformed or overflowing text gives 0, so a damaged
// frame line still adds a 0 entry.
quint64 number(const QByteArray& text)
{
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

std::optional<CrashRecord> CrashRecord::parse(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kRecordMagic)
        return std::nullopt;
    CrashRecord record;
    for (const QByteArray& line : lines.mid(1)) {
        if (line == "end") {
            record.complete = true;
            break;
        }
        // Only the first space separates, so "exception_value bad index 7" keeps "bad index 7"
        // whole.
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = space < 0 ? line : line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        // A malformed identifier matches no later branch either, leaving eventId empty for the
        // check after the loop.
        if (key == "event_id" && isEventId(std::string_view(value.constData(), size_t(value.size()))))
            record.eventId = QString::fromLatin1(value);
        else if (key == "release")
            record.release = QString::fromUtf8(value);
        else if (key == "timestamp")
            record.timestamp = value.toLongLong();
        else if (key == "signal")
            record.signal = value.toInt();
        else if (key == "code")
            record.code = value.toInt();
        else if (key == "address")
            record.address = number(value);
        else if (key == "exception_type")
            record.exceptionType = QString::fromUtf8(value);
        else if (key == "exception_value")
            record.exceptionValue = QString::fromUtf8(value);
        else if (key == "frame")
            record.frames.append(number(value));
        else if (key == "module") {
            const QList<QByteArray> parts = value.split(' ');
            // A path with spaces gives more than four parts, which is fine; fewer means the line
            // lost a field.
            if (parts.size() < 4)
                continue;
            LoadedModule module;
            module.address = number(parts[0]);
            module.size = number(parts[1]);
            module.buildId = parts[2] == "-" ? QString() : QString::fromLatin1(parts[2]);
            // A path may hold spaces: it is everything after the third field.
            module.path = QString::fromUtf8(value.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3));
            record.modules.append(module);
        }
    }
    // A missing "end" is tolerated and shows in complete, but a missing identifier rejects the
    // record.
    if (record.eventId.isEmpty())
        return std::nullopt;
    return record;
}

} // namespace vc::crash
