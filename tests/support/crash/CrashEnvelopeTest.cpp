/*
 * Checks three text conversions of crash reporting: the record a crash handler leaves behind, the
 * address reports go to, and the envelope bodies built from them. Records and addresses are parsed
 * from literal text and compared field by field, and refused input must come back as an empty
 * optional. Envelopes take the longer path: a record or feedback is built in memory, turned into
 * bytes together with a context, then read back by the strict reader, so a wrong length or a stray
 * line break fails before a field is compared. The tests share no state.
 */
#include "support/crash/CrashEnvelope.h"

#include "CrashEnvelopeReader.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using vc::crash::CrashRecord;
using vc::crash::Dsn;

// The full record is parsed first for its values, then shorter or foreign texts show where parsing
// gives up. A missing end is tolerated and only clears complete, while a wrong format number or an
// event identifier that is not lowercase hex of full length refuses the record.
TEST(CrashRecordTest, readsWhatTheHandlerWroteEvenWhenCutShort)
{
    // The two module lines cover both awkward forms: a path with a space, which must be taken to
    // the end of the line and not to the next blank, and "-" in place of a build ID, which must
    // read as empty.
    const QByteArray whole = "vellumcast-crash 1\n"
                             "event_id 0123456789abcdef0123456789abcdef\n"
                             "signal 11\n"
                             "address 0x10\n"
                             "frame 0x1000\n"
                             "module 0x400000 0x5000 aabb /opt/My Programs/bin/Vellumcast\n"
                             "module 0x7f0000 0x100 - linux-vdso.so.1\n"
                             "end\n";
    const std::optional<CrashRecord> record = CrashRecord::parse(whole);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->complete);
    EXPECT_EQ(record->signal, 11);
    EXPECT_EQ(record->address, 0x10u);
    EXPECT_EQ(record->frames, QList<quint64>{0x1000});
    ASSERT_EQ(record->modules.size(), 2);
    EXPECT_EQ(record->modules[0].path, QStringLiteral("/opt/My Programs/bin/Vellumcast")) << "a path may hold spaces";
    EXPECT_EQ(record->modules[0].buildId, QStringLiteral("aabb"));
    EXPECT_TRUE(record->modules[1].buildId.isEmpty());

    // The first row cuts the text just before the first "module", so the version, event_id,
    // signal, address and the single frame line remain, and neither a module nor "end" does.
    const struct {
        QByteArray text;
        bool read;
        const char* why;
    } cases[] = {
        {whole.left(whole.indexOf("module")), true, "cut short: what is there"},
        {"vellumcast-crash 2\nevent_id 0123456789abcdef0123456789abcdef\n", false, "another format"},
        {"vellumcast-crash 1\nevent_id 0123\nsignal 11\n", false, "no usable event identifier"},
        {"vellumcast-crash 1\nevent_id 0123456789ABCDEF0123456789ABCDEF\n", false, "not the handler's lowercase form"},
        {"", false, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::optional<CrashRecord> cut = CrashRecord::parse(c.text);
        ASSERT_EQ(bool(cut), c.read);
        // Only the cut-short row gets here; its one frame survives, and complete is false because
        // the "end" line was lost.
        if (cut) {
            EXPECT_FALSE(cut->complete);
            EXPECT_EQ(cut->frames.size(), 1);
        }
    }
}

TEST(CrashEnvelopeTest, dsnTable)
{
    struct Case {
        const char* text;
        const char* envelopeUrl; // empty: refused
        const char* key;
        const char* why;
    };
    const Case cases[] = {
        {"https://abc123@o1.ingest.example.net/42", "https://o1.ingest.example.net/api/42/envelope/", "abc123", "plain"},
        {"https://k@127.0.0.1:8443/prefix/7", "https://127.0.0.1:8443/prefix/api/7/envelope/", "k", "port and path prefix"},
        {"https://k@example.net/7/", "https://example.net/api/7/envelope/", "k", "a trailing slash"},
        {"http://k@example.net/7", "", "", "never in the clear"},
        {"https://example.net/7", "", "", "no key"},
        {"https://k@example.net/", "", "", "no project"},
        {"", "", "", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::optional<Dsn> dsn = Dsn::parse(QString::fromLatin1(c.text));
        // Looks at the first character of the expected URL: a terminating zero means the row must
        // be refused. The assertion also keeps the code below from dereferencing an empty
        // optional.
        ASSERT_EQ(bool(dsn), *c.envelopeUrl != 0);
        if (!dsn)
            continue;
        EXPECT_EQ(dsn->envelopeUrl().toString(), QString::fromLatin1(c.envelopeUrl));
        EXPECT_TRUE(dsn->authHeader().startsWith("Sentry sentry_version=7,"));
        EXPECT_TRUE(dsn->authHeader().contains("sentry_key=" + QByteArray(c.key)));
    }
}

// Traced for the 20-byte ID: 00112233 turns into 33221100, 4455 into 5544 and 6677 into 7766,
// while 8899 and aabbccddeeff keep their order. That uses 16 bytes, so the trailing 01020304 is
// dropped.
TEST(CrashEnvelopeTest, buildIdBecomesTheDebugIdentifier)
{
    // The first three fields of the GUID are byte-swapped; a short ID is padded with zeros.
    EXPECT_EQ(vc::crash::debugIdFromBuildId(QStringLiteral("00112233445566778899aabbccddeeff01020304")),
              QStringLiteral("33221100-5544-7766-8899-aabbccddeeff"));
    // Eight bytes fill just the three swapped fields, 04030201, 0605 and 0807; the remaining eight
    // bytes are the zeros.
    EXPECT_EQ(vc::crash::debugIdFromBuildId(QStringLiteral("0102030405060708")),
              QStringLiteral("04030201-0605-0807-0000-000000000000"));
    // No build ID gives no identifier at all, not one made of padding zeros.
    EXPECT_TRUE(vc::crash::debugIdFromBuildId(QString()).isEmpty());
}

// The home folder goes as "~" only where it ends: a folder whose name merely starts the same
// (another user's, a backup beside it) is not the home folder, and cut in two it would show part
// of another name.
TEST(CrashEnvelopeTest, theHomeFolderIsReplacedOnlyWhereItEnds)
{
    const struct {
        const char* path;
        const char* sent;
        const char* why;
    } cases[] = {
        {"/home/al/build/libvc.so", "~/build/libvc.so", "inside the home folder"},
        {"/home/al", "~", "the home folder itself"},
        {"/home/alice/lib/libx.so", "/home/alice/lib/libx.so", "another user's home that starts the same"},
        {"/home/al.old/libx.so", "/home/al.old/libx.so", "a folder beside it"},
        {"/home/al-2/libx.so", "/home/al-2/libx.so", "a folder beside it, with a dash"},
        {"/usr/lib/libc.so.6", "/usr/lib/libc.so.6", "outside it"},
    };
    // The same table must hold with and without a trailing slash on the home folder, so
    // "/home/al/" still has to match the bare path "/home/al".
    for (const char* home : {"/home/al", "/home/al/"}) {
        CrashRecord record;
        record.eventId = QStringLiteral("0123456789abcdef0123456789abcdef");
        record.signal = SIGSEGV;
        // One module goes in for each row, in table order, which is what lets image i be compared
        // with row i below.
        for (const auto& c : cases)
            record.modules.append({0x400000, 0x1000, QString(), QString::fromUtf8(c.path)});
        // The parsed address is dereferenced unchecked, so this literal has to stay one that
        // Dsn::parse accepts.
        const vc::crash::EnvelopeContext context{*Dsn::parse(QStringLiteral("https://k@example.net/7")),
                                                 QStringLiteral("production"), QDateTime::currentDateTimeUtc(),
                                                 QString::fromUtf8(home)};
        const std::optional<vc::test::Envelope> envelope =
            vc::test::Envelope::parse(vc::crash::crashEnvelope(record, context));
        ASSERT_TRUE(envelope);
        const QJsonArray images = envelope->items[0]
                                      .payload.value(QStringLiteral("debug_meta"))
                                      .toObject()
                                      .value(QStringLiteral("images"))
                                      .toArray();
        // Stops before the loop if an image was dropped or added, since a shift by one would
        // compare paths with the wrong rows.
        ASSERT_EQ(images.size(), qsizetype(std::size(cases)));
        for (qsizetype i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].why) + ", home " + home);
            EXPECT_EQ(images.at(i).toObject().value(QStringLiteral("code_file")).toString(),
                      QString::fromUtf8(cases[i].sent));
        }
    }
}

// Follows one filled record through the whole envelope. Fields are read back from the JSON and not
// searched for in the bytes, except for the home folder's name, which must not occur anywhere.
TEST(CrashEnvelopeTest, aCrashRecordBecomesOneEventWithFramesAndImagesAndNothingPersonal)
{
    CrashRecord record;
    record.eventId = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.release = QStringLiteral("Vellumcast@1.2");
    record.timestamp = 1700000000;
    record.signal = SIGSEGV;
    record.address = 0x10;
    // Listed as the handler records them, crashing frame first. The envelope has to reverse them,
    // so 0x1000 is expected at index 2 and 0x3000 at index 0.
    record.frames = {0x1000, 0x2000, 0x3000};
    record.modules = {{0x400000, 0x5000, QStringLiteral("aabbccdd"), QStringLiteral("/home/bobby/build/bin/Vellumcast")},
                      {0x7f0000, 0x100, QString(), QStringLiteral("linux-vdso.so.1")}};
    const vc::crash::EnvelopeContext context{*Dsn::parse(QStringLiteral("https://k@example.net/7")),
                                             QStringLiteral("production"), QDateTime::currentDateTimeUtc(),
                                             QStringLiteral("/home/bobby")};
    const QByteArray body = vc::crash::crashEnvelope(record, context);
    // Searches the raw bytes of the whole body, so the name is found in whatever field it might
    // slip into, not just in code_file.
    EXPECT_FALSE(body.contains("bobby")) << "no path holds the home folder";

    const std::optional<vc::test::Envelope> envelope = vc::test::Envelope::parse(body);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->header.value(QStringLiteral("event_id")).toString(), record.eventId);
    ASSERT_EQ(envelope->items.size(), 1);
    EXPECT_EQ(envelope->items[0].type, QStringLiteral("event"));
    const QJsonObject event = envelope->items[0].payload;
    EXPECT_EQ(event.value(QStringLiteral("event_id")).toString(), record.eventId);
    EXPECT_EQ(event.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
    EXPECT_EQ(event.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
    for (const char* personal : {"user", "server_name"})
        EXPECT_FALSE(event.contains(QLatin1String(personal))) << personal;

    const QJsonObject exception =
        event.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values")).toArray().at(0).toObject();
    EXPECT_EQ(exception.value(QStringLiteral("type")).toString(), QStringLiteral("SIGSEGV"));
    // Compared as a JSON value and not through toBool, which would also give false if the field
    // were absent.
    EXPECT_EQ(exception.value(QStringLiteral("mechanism")).toObject().value(QStringLiteral("handled")), QJsonValue(false));
    const QJsonArray frames = exception.value(QStringLiteral("stacktrace")).toObject().value(QStringLiteral("frames")).toArray();
    ASSERT_EQ(frames.size(), 3);
    // The service wants the caller first and the crashing frame last.
    EXPECT_EQ(frames.at(0).toObject().value(QStringLiteral("instruction_addr")).toString(), QStringLiteral("0x3000"));
    EXPECT_EQ(frames.at(2).toObject().value(QStringLiteral("instruction_addr")).toString(), QStringLiteral("0x1000"));

    const QJsonArray images = event.value(QStringLiteral("debug_meta")).toObject().value(QStringLiteral("images")).toArray();
    ASSERT_EQ(images.size(), 2);
    const QJsonObject program = images.at(0).toObject();
    EXPECT_EQ(program.value(QStringLiteral("code_file")).toString(), QStringLiteral("~/build/bin/Vellumcast"));
    EXPECT_EQ(program.value(QStringLiteral("image_addr")).toString(), QStringLiteral("0x400000"));
    EXPECT_EQ(program.value(QStringLiteral("code_id")).toString(), QStringLiteral("aabbccdd"));
    // The second module has no build ID, so its image must leave the key out and not send an empty
    // one.
    EXPECT_FALSE(images.at(1).toObject().contains(QStringLiteral("debug_id")));
}

// The feedback names its crash by the identifier alone, so the form must match the one the crash
// event was sent with: "0123456789ABCDEF-0123456789abcdef" goes in, and the lowercase form without
// the dash comes out. The envelope's own identifier, all "f" here, is a different one and must not
// be mixed up with it.
TEST(CrashEnvelopeTest, feedbackRefersToItsCrash)
{
    vc::crashreporting::UserFeedback feedback;
    feedback.message = QStringLiteral("Vellumcast crashed when I tried the following:\nprinting");
    feedback.email = QStringLiteral("someone@example.net");
    feedback.associatedEventId = vc::crashreporting::EventId(QStringLiteral("0123456789ABCDEF-0123456789abcdef"));
    const vc::crash::EnvelopeContext context{*Dsn::parse(QStringLiteral("https://k@example.net/7")),
                                             QStringLiteral("production"), QDateTime::currentDateTimeUtc(), QString()};
    const std::optional<vc::test::Envelope> envelope = vc::test::Envelope::parse(vc::crash::feedbackEnvelope(
        feedback, QStringLiteral("ffffffffffffffffffffffffffffffff"), QStringLiteral("Vellumcast@1.2"), context));
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->items.size(), 1);
    EXPECT_EQ(envelope->items[0].type, QStringLiteral("feedback"));
    const QJsonObject details =
        envelope->items[0].payload.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("feedback")).toObject();
    EXPECT_EQ(details.value(QStringLiteral("associated_event_id")).toString(),
              QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The message contains a line break, which would split the payload if it were written raw; the
    // reader would then refuse the envelope.
    EXPECT_EQ(details.value(QStringLiteral("message")).toString(), feedback.message);
    EXPECT_EQ(details.value(QStringLiteral("contact_email")).toString(), *feedback.email);
    EXPECT_FALSE(details.contains(QStringLiteral("name"))) << "absent stays absent";
    EXPECT_EQ(details.value(QStringLiteral("source")).toString(), QStringLiteral("custom"));
}

} // namespace
