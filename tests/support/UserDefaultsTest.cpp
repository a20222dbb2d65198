/*
 * Tests vc::UserDefaults against real files below a private home folder. Values written through
 * one instance are read back through another on the same domain, so whatever the two agree on must
 * have passed through the file. Other tests play the second program or a damaged disk: they put
 * bytes in place directly, then check what the running instance notices, reports through readError
 * and the log, or signals through valueChanged. Changes from outside are noticed only while the Qt
 * event loop turns, so those tests wait on a signal spy.
 */
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include "SupportTestApp.h"
#include "SupportTestFiles.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSaveFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using vc::test::overwrite;
using vc::test::readAll;
using vc::test::setAsideBeside;

// googletest builds a new fixture object for each test, so m_home lives exactly as long as one
// test.
class DefaultsTest : public ::testing::Test {
protected:
    // Runs after m_home is constructed. QSignalSpy::wait spins an event loop, for which Qt needs
    // an application object.
    void SetUp() override { vc::test::supportTestApp(); }
    vc::test::PrivateHome m_home;
};

// A value as it is written and the type it comes back with. The two can differ: the int 52133
// returns as a 64-bit integer and a QStringList as a QVariantList.
struct TypeCase {
    const char* key;
    QVariant value;
    int type;  // what a fresh reader gets back
};

// A second program reads the file: every value must come back with its type.
TEST_F(DefaultsTest, valuesKeepTheirTypesAcrossInstances)
{
    // The values sit at the edges of their types. 1 << 40 does not fit in 32 bits, so it shows
    // that integers keep their full width. The blob starts with a zero byte, and the explicit
    // length 3 keeps the constructor from stopping there.
    const std::vector<TypeCase> cases = {
        {"servicePort", 52133, QMetaType::LongLong},
        {"big", qint64(1) << 40, QMetaType::LongLong},
        {"negative", -3, QMetaType::LongLong},
        {"ratio", 0.5, QMetaType::Double},
        {"enablePrinterSharing", true, QMetaType::Bool},
        {"serviceIdentifier", QString("5B0F1C2E-7A9D-4E51-9C1B-2E7A9D4E519C"), QMetaType::QString},
        {"blob", QByteArray("\0\1\2", 3), QMetaType::QByteArray},
        {"TSSentryConsentDeferredDate", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
         QMetaType::QDateTime},
        {"printersPrintingWithoutAsking", QStringList{"Office", "Lab"}, QMetaType::QVariantList},
        {"knownServices", QVariantMap{{"a", true}}, QMetaType::QVariantMap},
    };
    {
        // The writer is gone before the reader is built, so the reader has only the file to go by.
        vc::UserDefaults writer("com.tamsel.VellumcastHelper");
        for (const TypeCase& c : cases)
            writer.setValue(c.key, c.value);
    }
    vc::UserDefaults reader("com.tamsel.VellumcastHelper");
    for (const TypeCase& c : cases) {
        // QVariant compares numbers across integer types, so an int 52133 equals the 64-bit one
        // read back. The value comparison alone would miss a changed type, hence the separate
        // check of the type.
        const QVariant got = reader.value(c.key);
        EXPECT_EQ(got.metaType().id(), c.type) << c.key;
        // The stored QStringList and the QVariantList read back are different variant types, so
        // both sides are turned into string lists before they are compared.
        if (c.type == QMetaType::QVariantList)
            EXPECT_EQ(reader.stringListValue(c.key), c.value.toStringList()) << c.key;
        else
            EXPECT_EQ(got, c.value) << c.key;
    }
}

TEST_F(DefaultsTest, fileIsAPrivateBinaryListInTheConfigFolder)
{
    vc::UserDefaults defaults("com.tamsel.VellumcastMac");
    defaults.setValue("ddLogLevel", 15);
    const QString expected = m_home.path() + "/config/tamsel/com.tamsel.VellumcastMac.plist";
    EXPECT_EQ(defaults.filePath(), expected);
    // The instance is still alive and sync was not called, so setValue itself must have written
    // the file.
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(vc::plist::decode(bytes)->toMap().value("ddLogLevel"), QVariant(qint64(15)));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
    // The mask 0077 selects the permission bits of group and others: 0600 leaves 0, while 0644
    // would leave 044 and fail.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(DefaultsTest, registeredValuesAnswerOnlyWhileNothingIsStored)
{
    vc::UserDefaults defaults("reg");
    defaults.registerDefaults({{"enablePrinterSharing", true}, {"compressImages", false}});
    EXPECT_TRUE(defaults.boolValue("enablePrinterSharing"));
    // contains asks about stored values only; a registered value answers reads without counting as
    // present.
    EXPECT_FALSE(defaults.contains("enablePrinterSharing"));
    // The stored false differs from the registered true, so a reader that took a stored false for
    // "nothing there" would still answer true and be caught here.
    defaults.setValue("enablePrinterSharing", false);
    EXPECT_TRUE(defaults.contains("enablePrinterSharing"));
    EXPECT_FALSE(defaults.boolValue("enablePrinterSharing"));
    // Removing the stored value uncovers the registered one again, which was never overwritten.
    defaults.remove("enablePrinterSharing");
    EXPECT_FALSE(defaults.contains("enablePrinterSharing"));
    EXPECT_TRUE(defaults.boolValue("enablePrinterSharing"));
    // Registered values are never written out.
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Removing the last key leaves a file behind that holds an empty dictionary, not a missing or
    // empty file.
    EXPECT_EQ(vc::plist::decode(file.readAll())->toMap(), QVariantMap());
    // Registration belongs to the instance: another one on the same domain has to register its own
    // values.
    vc::UserDefaults fresh("reg");
    EXPECT_FALSE(fresh.contains("compressImages"));
    EXPECT_FALSE(fresh.value("compressImages").isValid());
}

TEST_F(DefaultsTest, registeredValuesComeFromTheProgramsPropertyList)
{
    const QString path = m_home.path() + "/UserDefaults.plist";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>enablePrinterSharing</key><true/>
<key>ddLogLevel</key><integer>3</integer>
</dict></plist>)");
    // Closing flushes the buffered text, so the load below sees the whole document.
    file.close();
    vc::UserDefaults defaults("resource");
    EXPECT_TRUE(defaults.registerDefaultsFromFile(path));
    EXPECT_TRUE(defaults.boolValue("enablePrinterSharing"));
    EXPECT_EQ(defaults.integerValue("ddLogLevel"), 3);
    EXPECT_FALSE(defaults.contains("ddLogLevel"));
    // A failed load returns false and leaves the values registered before in place.
    EXPECT_FALSE(defaults.registerDefaultsFromFile(m_home.path() + "/missing.plist"));
    EXPECT_TRUE(defaults.boolValue("enablePrinterSharing"));
}

// One stored value and what each of the three typed readers makes of it. A null QString equals an
// empty one in Qt, so the table does not tell the two apart.
struct ReadingCase {
    QVariant stored;
    bool asBool;
    qint64 asInteger;
    QString asString;
};

TEST_F(DefaultsTest, typedReadersConvertLikeTheOtherProgramExpects)
{
    // Each reader converts by its own rules. 2.75 is cut to 2, not rounded to 3. "YES" is true as
    // a bool but 0 as an integer, while "42" works as both. A bool counts as 1 but has no string
    // form, and bytes are not converted at all, even when they spell "1".
    const std::vector<ReadingCase> cases = {
        {true, true, 1, QString()},
        {qint64(0), false, 0, "0"},
        {qint64(2), true, 2, "2"},
        {2.75, true, 2, "2.75"},
        {QString("YES"), true, 0, "YES"},
        {QString("true"), true, 0, "true"},
        {QString("42"), true, 42, "42"},
        {QString("no"), false, 0, "no"},
        {QByteArray("1"), false, 0, QString()},
        {QVariant(), false, 0, QString()},
    };
    vc::UserDefaults defaults("readers");
    for (const ReadingCase& c : cases) {
        defaults.setValue("k", c.stored);
        const std::string what = c.stored.toString().toStdString();
        EXPECT_EQ(defaults.boolValue("k"), c.asBool) << what;
        EXPECT_EQ(defaults.integerValue("k"), c.asInteger) << what;
        EXPECT_EQ(defaults.stringValue("k"), c.asString) << what;
    }
    // A list is a string list only if all its elements are strings: the one number makes the
    // answer empty, neither {"a"} nor {"a", "1"}.
    defaults.setValue("list", QVariantList{QString("a"), qint64(1)});
    EXPECT_TRUE(defaults.stringListValue("list").isEmpty());
}

// The two programs write the same domain without knowing of each other: neither may undo the
// other's change.
TEST_F(DefaultsTest, writersInTwoPlacesKeepEachOthersKeys)
{
    // Both instances exist before either one writes, so what mainApp read at its start lacks the
    // identifier that helper stores next.
    vc::UserDefaults helper("com.tamsel.VellumcastHelper");
    vc::UserDefaults mainApp("com.tamsel.VellumcastHelper");
    helper.setValue("serviceIdentifier", QString("ID"));
    // If this wrote out mainApp's own older copy, serviceIdentifier would vanish from the file. A
    // change has to be applied to what the file holds now.
    mainApp.remove("printersPrintingWithoutAsking");  // mainApp has not re-read yet
    helper.setValue("servicePort", 4242);
    vc::UserDefaults reader("com.tamsel.VellumcastHelper");
    EXPECT_EQ(reader.stringValue("serviceIdentifier"), "ID");
    EXPECT_EQ(reader.integerValue("servicePort"), 4242);
}

TEST_F(DefaultsTest, localChangesAreSignalledOncePerRealChange)
{
    vc::UserDefaults defaults("signals");
    // The spy keeps one argument list per signal, in order; the first argument is the key.
    QSignalSpy spy(&defaults, &vc::UserDefaults::valueChanged);
    defaults.setValue("a", 1);
    defaults.setValue("a", 1);
    defaults.setValue("b", QString("x"));
    defaults.remove("a");
    defaults.remove("missing");
    QStringList keys;
    for (const auto& arguments : spy)
        keys << arguments.at(0).toString();
    // Five calls give three signals: the repeated 1 for "a" and the removal of a key that was
    // never there change nothing.
    EXPECT_EQ(keys, (QStringList{"a", "b", "a"}));
}

// Another program replacing the file (by rename, as an atomic save does) must be noticed
// without anyone calling sync.
TEST_F(DefaultsTest, changesAnotherWriterMakesAreNoticedAndSignalledByKey)
{
    vc::UserDefaults watched("com.tamsel.VellumcastMac");
    watched.setValue("TSSentrySendCrashReports", false);
    watched.setValue("unchanged", QString("same"));
    // Attached after the two setValue calls, so their own signals are not counted.
    QSignalSpy spy(&watched, &vc::UserDefaults::valueChanged);

    // One value changed, one equal and one new, so exactly two keys should be signalled.
    QVariantMap replaced{{"TSSentrySendCrashReports", true}, {"unchanged", QString("same")},
                         {"added", qint64(5)}};
    // commit renames a temporary file over the path. The path then leads to a different file, and
    // a watch tied to the old one would see no later saves, which the second save below checks.
    QSaveFile file(watched.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*vc::plist::encode(replaced));
    ASSERT_TRUE(file.commit());

    ASSERT_TRUE(spy.wait(5000));
    // The first wait may return after one of the two signals. This collects the other and gives up
    // after half a second of silence.
    while (spy.size() < 2 && spy.wait(500)) {
    }
    QStringList keys;
    for (const auto& arguments : spy)
        keys << arguments.at(0).toString();
    // The order in which the keys are signalled is left open. The sort is case-sensitive, so the
    // capital T comes before "added".
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"TSSentrySendCrashReports", "added"}));
    EXPECT_TRUE(watched.boolValue("TSSentrySendCrashReports"));

    // And a second external save after the first one replaced the watched file.
    spy.clear();
    // The only difference is a key that disappears, so this also shows that a removal from outside
    // is signalled.
    replaced.remove("added");
    QSaveFile again(watched.filePath());
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write(*vc::plist::encode(replaced));
    ASSERT_TRUE(again.commit());
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.first().at(0).toString(), "added");
    EXPECT_FALSE(watched.contains("added"));
}

// A file that cannot be read or decoded is no empty domain: a reader that must tell "no value"
// from "could not read" (the device identifier) is told which file and why, and reading rewrites
// nothing. A write keeps a damaged file aside before replacing it, and never replaces a file
// that cannot be read at all.
TEST_F(DefaultsTest, aFileThatCannotBeReadIsAnErrorThatNamesTheFile)
{
    // Each case spoils the path in its own way. why is the text that follows the file name in the
    // error, and replacedOnWrite says whether a later write may take the file's place.
    const struct {
        const char* domain;
        std::function<void(const QString&)> spoil;
        const char* why;
        bool replacedOnWrite;
    } cases[] = {
        {"garbage", [](const QString& p) { overwrite(p, "bplist00 garbage"); }, "does not decode as a property list", true},
        {"array", [](const QString& p) { overwrite(p, *vc::plist::encode(QVariantList{qint64(1)})); }, "holds no dictionary", true},
        {"folder", [](const QString& p) { QDir().mkdir(p); }, "cannot be read", false},
    };
    for (const auto& c : cases) {
        // This short-lived instance serves only to learn the path, before anything is there.
        const QString path = vc::UserDefaults(c.domain).filePath();
        // QDir::mkdir does not create missing parents, so the folder case needs them made first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        c.spoil(path);
        const QByteArray spoiled = readAll(path);
        // The message shows the home folder as ~, for example "~/config/tamsel/array.plist holds
        // no dictionary". startsWith leaves room for further detail after it.
        const QString expected = QStringLiteral("~/config/tamsel/%1.plist %2").arg(QLatin1String(c.domain), QLatin1String(c.why));

        // The capture has to exist before the instance does, because the file is read and the
        // failure logged during construction.
        vc::log::Capture capture;
        vc::UserDefaults defaults(c.domain);
        EXPECT_TRUE(defaults.readError().startsWith(expected)) << c.domain << ": " << defaults.readError().toStdString();
        EXPECT_TRUE(capture.contains(QStringLiteral("Failed to read the defaults file: ") + expected)) << c.domain;
        EXPECT_FALSE(defaults.contains("x")) << c.domain;
        defaults.sync();
        EXPECT_EQ(readAll(path), spoiled) << c.domain;
        EXPECT_TRUE(setAsideBeside(path).isEmpty()) << c.domain;

        defaults.setValue("x", 1);
        EXPECT_EQ(defaults.integerValue("x"), 1) << c.domain << ": the change holds for this run";
        // Built after the write, so it shows what reached the disk and not what defaults holds in
        // memory.
        vc::UserDefaults next(c.domain);
        if (c.replacedOnWrite) {
            // A write that succeeds also clears the read error, since the file is good again.
            EXPECT_TRUE(defaults.readError().isEmpty()) << c.domain;
            EXPECT_TRUE(next.readError().isEmpty()) << c.domain;
            EXPECT_EQ(next.integerValue("x"), 1) << c.domain;
            // What the damaged file held is kept beside the new one, byte for byte.
            const QStringList aside = setAsideBeside(path);
            ASSERT_EQ(aside.size(), 1) << c.domain;
            EXPECT_EQ(readAll(QFileInfo(path).dir().filePath(aside.first())), spoiled) << c.domain;
        } else {
            EXPECT_TRUE(defaults.readError().startsWith(expected)) << c.domain;
            EXPECT_TRUE(next.readError().startsWith(expected)) << c.domain;
            EXPECT_FALSE(next.contains("x")) << c.domain;
            // The folder is still where it was: the change lives in memory only and the error
            // stays.
            EXPECT_TRUE(QFileInfo(path).isDir()) << c.domain;
        }
    }
}

// A file damaged while the program runs costs it none of the values it read before: they
// still answer, nothing is signalled as changed, and the next write starts from them.
TEST_F(DefaultsTest, aReadErrorKeepsTheValuesReadBefore)
{
    vc::UserDefaults defaults("flaky");
    defaults.setValue("kept", QString("value"));
    QSignalSpy spy(&defaults, &vc::UserDefaults::valueChanged);
    overwrite(defaults.filePath(), "bplist00 garbage");
    // Reads the file at once, without waiting for a change notice.
    defaults.sync();
    EXPECT_FALSE(defaults.readError().isEmpty());
    EXPECT_EQ(defaults.stringValue("kept"), "value");
    // Taking the unreadable file for an empty domain would signal "kept" as removed here.
    EXPECT_EQ(spy.size(), 0);

    // The write starts from the values in memory, so the new file holds "kept" as well as "added".
    defaults.setValue("added", 1);
    EXPECT_TRUE(defaults.readError().isEmpty());
    vc::UserDefaults reader("flaky");
    EXPECT_EQ(reader.stringValue("kept"), "value");
    EXPECT_EQ(reader.integerValue("added"), 1);
    EXPECT_EQ(setAsideBeside(defaults.filePath()).size(), 1);
}

TEST_F(DefaultsTest, aValueWithoutAFileFormIsKeptForTheRunAndReported)
{
    vc::UserDefaults defaults("unwritable");
    defaults.setValue("kept", 1);
    vc::log::Capture capture;
    // A QPoint has no counterpart in a property list, so the whole write fails, not just this key.
    defaults.setValue("odd", QVariant::fromValue(QPoint(1, 2)));
    EXPECT_TRUE(defaults.contains("odd"));
    EXPECT_TRUE(capture.contains("Failed to write the defaults file: ~/config/tamsel/unwritable.plist"));
    // The failed write left the earlier file as it was, with "kept" still in it.
    vc::UserDefaults fresh("unwritable");
    EXPECT_EQ(fresh.integerValue("kept"), 1);
    EXPECT_FALSE(fresh.contains("odd"));
}

} // namespace
