/*
 * Runs the secure-transfer identity and trust-store code on real files in a private home, spoils
 * those files and checks what a later run makes of them. An identity rests on two files: the key
 * bundle, and the defaults file with the device identifier. The tests hold the code to one order
 * of precedence: a usable key is kept and the certificate, label or identifier is rebuilt around
 * it, while an unusable key or unreadable defaults yield a null identity and a log line.
 * establish() uses the fixture's own defaults object; establishInANewRun() opens the same domain
 * again, so what reached the disk decides. The remaining tests cover the trust-store documents and
 * the typed store over the defaults.
 */
#include "TestEnvironment.h"
#include "support/SupportTestFiles.h"

#include "security/CertificateFactory.h"
#include "security/FileKeychainItemStore.h"
#include "support/AppSupport.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"
#include "support/identity/SecureTransferDefaults.h"
#include "support/identity/SecureTransferFiles.h"
#include "support/identity/SecureTransferIdentity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <sys/stat.h>

namespace vc {
namespace {

using test::overwrite;
using test::readAll;
using test::setAsideBeside;

// Permission bits together with the setuid, setgid and sticky bits, so a stray special bit fails a
// comparison too. lstat looks at a symbolic link itself and not at its target. For a path that
// does not exist the zeroed struct gives 0, which matches none of the expected modes.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// The tag decides which bundle file is meant: establishWith passes it to the store and bundlePath
// uses it to find the same file, so both must take it from here.
const QString receiverLabel = QStringLiteral("Vellumcast receiver identity");
const QString receiverTag = QStringLiteral("com.tamsel.vellumcast.receiver-identity");

// Each defaults object of the identity tests must name this domain, or it would read another file
// than the one the identity code wrote.
const QString helperDomain = QStringLiteral("com.tamsel.VellumcastHelper");

// The members build on one another in this order: the home before the defaults that live in it,
// then the key-value store over those defaults, then the identifier store over that.
class IdentityLoading : public ::testing::Test {
protected:
    test::PrivateHome home;
    UserDefaults defaults {helperDomain};
    std::shared_ptr<UserDefaultsKeyValueStore> keyValues = std::make_shared<UserDefaultsKeyValueStore>(defaults);
    UserDefaultsIdentifierStore identifiers {keyValues, "uuid"};

    std::shared_ptr<const DeviceIdentity> establish() { return establishWith(identifiers); }
    // Makes a new identity store on each call, so an identity that comes back with the same key
    // was read from its file and not from an object kept in memory.
    static std::shared_ptr<const DeviceIdentity> establishWith(DeviceIdentifierStore& identifierStore)
    {
        auto store = SecureTransferIdentity::identityStore(receiverLabel, receiverTag);
        return SecureTransferIdentity::establishIdentity(*store, identifierStore, QStringLiteral("receiver"));
    }
    // As the next run of the program would: its defaults read from the file afresh.
    static std::shared_ptr<const DeviceIdentity> establishInANewRun()
    {
        UserDefaults fresh(helperDomain);
        UserDefaultsIdentifierStore freshIdentifiers(std::make_shared<UserDefaultsKeyValueStore>(fresh), "uuid");
        return establishWith(freshIdentifiers);
    }
    // Asks the store for the file name instead of spelling it out, so the tests that damage the
    // bundle keep finding it if the naming changes.
    QString bundlePath() const
    {
        const QByteArray tag = receiverTag.toUtf8();
        return QString::fromStdString(FileKeychainItemStore(SecureTransferIdentity::identityFolder().toStdString())
                                          .bundlePath(Bytes(tag.begin(), tag.end())));
    }
};

TEST_F(IdentityLoading, CreatesOnceThenLoadsAndLogsEither)
{
    // Stays open over both the creation and the load, so the search for key material at the end
    // covers the lines of both.
    log::Capture capture;
    const auto created = establish();
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->wasCreated());
    // An upper-case UUID in groups of 8-4-4-4-12 hexadecimal digits; the anchors rule out anything
    // before or after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QString::fromStdString(created->identifier()))
                    .hasMatch());
    // The identifier in the defaults and the one in the identity must be the same string, since
    // each is used to check or recover the other.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")).toStdString(), created->identifier());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("VellumcastSecurity.identityEstablished")));
    const QString keyID = QString::fromStdString(created->keyID());
    EXPECT_TRUE(capture.contains(QStringLiteral("SecureTransfer: receiver identity created (keyID %1)").arg(keyID)));

    EXPECT_EQ(QFileInfo(SecureTransferIdentity::identityFolder()).absoluteFilePath(),
              home.path() + QStringLiteral("/data/vellumcast/identity"));
    // Owner only, for the file that holds the private key and for its folder.
    EXPECT_EQ(modeOf(bundlePath()), 0600u);
    EXPECT_EQ(modeOf(SecureTransferIdentity::identityFolder()), 0700u);

    const auto loaded = establish();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->wasCreated());
    // An equal fingerprint means the same key pair, which is what other devices have pinned;
    // wasCreated alone would not show that.
    EXPECT_EQ(loaded->spkiFingerprint(), created->spkiFingerprint());
    EXPECT_EQ(loaded->identifier(), created->identifier());
    EXPECT_TRUE(capture.contains(QStringLiteral("SecureTransfer: receiver identity loaded (keyID %1)").arg(keyID)));
    for (const QString& line : capture.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("PRIVATE KEY"))) << "no key material in the log";
}

TEST_F(IdentityLoading, CarriedOverIdentifierNamesTheNewIdentity)
{
    // An identifier is already there but no key is: the new key has to take it over, so that the
    // device keeps its name.
    defaults.setValue(QStringLiteral("uuid"), QStringLiteral("0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9"));
    const auto identity = establish();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identifier(), "0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9");
    // Read back from the certificate itself. The later recovery of a lost identifier depends on
    // the certificate carrying it.
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(identity->certificateDER()), identity->identifier());
}

// A key file that cannot be used is not a missing identity: making a new one would replace the
// key every peer has pinned.
TEST_F(IdentityLoading, UnusableStoredKeyTurnsTheSecureSideOffAndReplacesNothing)
{
    const auto created = establish();
    ASSERT_TRUE(created);
    // Makes the bundle readable to others. The store then refuses it with error 13 although its
    // content is intact and this test can still read it, so the refusal is about the mode alone.
    ASSERT_EQ(chmod(QFile::encodeName(bundlePath()).constData(), 0644), 0);
    QFile bundle(bundlePath());
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    const QByteArray before = bundle.readAll();
    bundle.close();

    log::Capture capture;
    // Null and not a new identity: the caller goes on without secure transfer.
    EXPECT_EQ(establish(), nullptr);
    EXPECT_TRUE(capture.contains(QStringLiteral(
        "SecureTransfer: no receiver identity, secure transfer off: Keychain error 13 (Permission denied): private key lookup")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();
    // Opened again so that reading starts at the beginning; the bytes must be those from before
    // the refused attempt.
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    EXPECT_EQ(bundle.readAll(), before);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")).toStdString(), created->identifier());
}

TEST_F(IdentityLoading, FailedCreationLogsAndLeavesTheIdentifierAlone)
{
    QDir().mkpath(home.path() + QStringLiteral("/data"));
    // A plain file stands where a folder of the identity path should be, so nothing can be created
    // beneath it; that is error 20, "Not a directory".
    QFile blocker(home.path() + QStringLiteral("/data/vellumcast"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Not in the form of a UUID, so a newly generated identifier could not be mistaken for it.
    defaults.setValue(QStringLiteral("uuid"), QStringLiteral("KEPT"));

    log::Capture capture;
    EXPECT_EQ(establish(), nullptr);
    EXPECT_TRUE(capture.contains(QStringLiteral("SecureTransfer: no receiver identity, secure transfer off: Keychain error 20 (Not a directory)")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")), QStringLiteral("KEPT"));
    // The flag is set with a successful creation, so a failed one must leave it false.
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("VellumcastSecurity.identityEstablished")));
}

// Garbles the base64 body of the bundle's first PEM block of the given kind, so that it no
// longer parses while the rest of the bundle does.
QByteArray garbled(QByteArray bundle, const char* kind)
{
    // The line break belongs to the marker, so the position right after it is the first character
    // of the base64 text.
    const QByteArray begin = QByteArray("-----BEGIN ") + kind + "-----\n";
    const qsizetype at = bundle.indexOf(begin);
    if (at < 0)
        return {};
    // Eight characters replace eight, so the length and the rest of the bundle stay as they are;
    // '!' is not in the base64 alphabet. If the block is missing, the function has already
    // returned an empty array, which its callers assert against.
    bundle.replace(at + begin.size(), 8, "!!!!!!!!");
    return bundle;
}

// An unreadable defaults file must not read as "no identifier": that made a new key over the
// pinned one, or gave the old key a new identifier, and peers saw a new device.
TEST_F(IdentityLoading, DefaultsThatCannotBeReadTurnTheSecureSideOffAndChangeNothing)
{
    const auto created = establish();
    ASSERT_TRUE(created);
    const QString path = defaults.filePath();
    // Kept so that each case can put the working file back and show that the damage caused no
    // lasting change.
    const QByteArray good = readAll(path);
    const QByteArray bundleBefore = readAll(bundlePath());
    const struct {
        const char* name;
        std::function<void(const QString&)> spoil;
        // The part of the log line that tells this kind of damage from the others.
        const char* why;
    } cases[] = {
        {"not a property list", [](const QString& p) { overwrite(p, "bplist00 garbage"); }, "does not decode"},
        {"not a dictionary", [](const QString& p) { overwrite(p, *plist::encode(QVariantList {QStringLiteral("uuid")})); },
         "holds no dictionary"},
        {"a folder in its place", [](const QString& p) { QFile::remove(p); QDir().mkdir(p); }, "cannot be read"},
    };
    for (const auto& c : cases) {
        // Each case begins with the good file, because the previous round ended by restoring it.
        c.spoil(path);
        const QByteArray spoiled = readAll(path);
        {
            log::Capture capture;
            EXPECT_EQ(establishInANewRun(), nullptr) << c.name;
            const QString expected = QStringLiteral("SecureTransfer: no receiver identity, secure transfer off: ");
            bool named = false;
            // One single line has to hold the message, the path and the reason; three separate
            // searches could be satisfied by three unrelated lines.
            for (const QString& line : capture.lines())
                named = named || (line.contains(expected) && line.contains(describePathForLog(path)) && line.contains(QLatin1String(c.why)));
            EXPECT_TRUE(named) << c.name << ": " << capture.lines().join(QLatin1Char('\n')).toStdString();
        }
        // Neither file may change while the defaults are unreadable: not the key, and not the
        // damaged file, which may still be of use to a person.
        EXPECT_EQ(readAll(bundlePath()), bundleBefore) << c.name;
        EXPECT_EQ(readAll(path), spoiled) << c.name;
        EXPECT_TRUE(setAsideBeside(path).isEmpty()) << c.name << ": a read sets nothing aside";

        // Once the file reads again, the same identity is back under the same identifier.
        QDir().rmdir(path);
        // Only the folder case needs the rmdir before this: on a plain file it fails and changes
        // nothing. After it the path is free to be written as a file again.
        overwrite(path, good);
        const auto again = establishInANewRun();
        ASSERT_TRUE(again) << c.name;
        EXPECT_FALSE(again->wasCreated()) << c.name;
        EXPECT_EQ(again->keyID(), created->keyID()) << c.name;
        EXPECT_EQ(again->identifier(), created->identifier()) << c.name;
    }
}

// The certificate carries the identifier in its common name: a lost identifier is taken back
// from it, never replaced together with the key.
TEST_F(IdentityLoading, LostIdentifierIsTakenBackFromTheCertificate)
{
    const auto created = establish();
    ASSERT_TRUE(created);
    const QString path = defaults.filePath();
    // The cases run one after another on the same identity without a reset, so each one loses the
    // identifier that the previous round had recovered.
    const struct {
        const char* name;
        std::function<void()> lose;
    } cases[] = {
        {"defaults file gone", [&] { QFile::remove(path); }},
        {"identifier removed", [] { UserDefaults(helperDomain).remove(QStringLiteral("uuid")); }},
        // What the helper's start does: its first write sets the damaged file aside, and the
        // print service then stores a new identifier before it asks for the receiver identity.
        {"damaged file set aside, new identifier stored", [&] {
             overwrite(path, "bplist00 garbage");
             UserDefaults start(helperDomain);
             start.setValue(QStringLiteral("latestServicePort"), 52133);
             // The damaged file is out of the way by now and the identifier reads as empty, so a
             // new one is stored. The certificate must then win over this valid but wrong
             // identifier.
             if (start.stringValue(QStringLiteral("uuid")).isEmpty())
                 start.setValue(QStringLiteral("uuid"), uuidString());
         }},
    };
    for (const auto& c : cases) {
        c.lose();
        const auto recovered = establishInANewRun();
        ASSERT_TRUE(recovered) << c.name;
        EXPECT_FALSE(recovered->wasCreated()) << c.name;
        EXPECT_EQ(recovered->keyID(), created->keyID()) << c.name;
        EXPECT_EQ(recovered->identifier(), created->identifier()) << c.name;
        // A further object over the same domain, to show that the recovered identifier was written
        // to the file and not merely returned in the identity.
        UserDefaults stored(helperDomain);
        EXPECT_EQ(stored.stringValue(QStringLiteral("uuid")).toStdString(), created->identifier()) << c.name;
        EXPECT_TRUE(stored.boolValue(QStringLiteral("VellumcastSecurity.identityEstablished"))) << c.name;
    }
}

// Same key, same fingerprint: every pin of the device stays valid.
TEST_F(IdentityLoading, DamagedCertificateOrLabelIsMadeAgainFromTheSameKey)
{
    const auto created = establish();
    ASSERT_TRUE(created);
    // In each case the private key block stays whole. Cutting the bundle at the certificate works
    // because the key stands before it, and the label is the first line, so the text from the
    // first line break on is kept.
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
    } cases[] = {
        {"certificate garbled", [](const QByteArray& b) { return garbled(b, "CERTIFICATE"); }},
        {"certificate cut off", [](const QByteArray& b) { return b.left(b.indexOf("-----BEGIN CERTIFICATE-----")); }},
        {"label garbled", [](const QByteArray& b) { return QByteArray("Label: zz") + b.mid(b.indexOf('\n')); }},
    };
    for (const auto& c : cases) {
        // Damages the bundle as the previous round repaired it, so a repaired file must be as good
        // a starting point as the original one.
        const QByteArray damaged = c.damage(readAll(bundlePath()));
        ASSERT_FALSE(damaged.isEmpty()) << c.name;
        overwrite(bundlePath(), damaged);
        const auto repaired = establishInANewRun();
        ASSERT_TRUE(repaired) << c.name;
        EXPECT_EQ(repaired->keyID(), created->keyID()) << c.name;
        EXPECT_EQ(repaired->spkiFingerprint(), created->spkiFingerprint()) << c.name;
        EXPECT_EQ(repaired->identifier(), created->identifier()) << c.name;
        // The certificate is made anew, so it must be given the old identifier again; otherwise a
        // later loss of the defaults could not be mended from it.
        EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(repaired->certificateDER()), created->identifier())
            << c.name;
        // The repair writes the bundle again, and the rewritten file must be as private as the
        // first.
        EXPECT_EQ(modeOf(bundlePath()), 0600u) << c.name;
        const auto loaded = establishInANewRun();
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(loaded->certificateDER(), repaired->certificateDER()) << c.name << ": the new certificate was stored";
    }
}

// A key that does not parse cannot be repaired, but it is never silently replaced: it is kept
// aside for a person to look at and the secure side stays off for the run that found it.
TEST_F(IdentityLoading, KeyThatNoLongerParsesIsKeptAsideAndReported)
{
    const auto created = establish();
    ASSERT_TRUE(created);
    // Spoils the one part that cannot be derived from anything else, unlike the certificate and
    // the label in the test above.
    const QByteArray damaged = garbled(readAll(bundlePath()), "PRIVATE KEY");
    ASSERT_FALSE(damaged.isEmpty());
    overwrite(bundlePath(), damaged);

    log::Capture capture;
    // The run that finds the damage returns null even though it moves the bundle away and could
    // make a new key at once; the change of identity is put off to the next run.
    EXPECT_EQ(establishInANewRun(), nullptr);
    const QStringList aside = setAsideBeside(bundlePath());
    ASSERT_EQ(aside.size(), 1) << capture.lines().join(QLatin1Char('\n')).toStdString();
    // The suffix is a time in UTC: eight digits for the day, T, six for the time, Z. It is
    // anchored at the end, so nothing may follow it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\.corrupt-\\d{8}T\\d{6}Z$")).match(aside.first()).hasMatch())
        << aside.first().toStdString();
    const QString asidePath = QFileInfo(bundlePath()).dir().filePath(aside.first());
    // The file set aside must be the damaged bundle byte for byte, and still private, since parts
    // of the key may be readable in it.
    EXPECT_EQ(readAll(asidePath), damaged);
    EXPECT_EQ(modeOf(asidePath), 0600u);
    // The log has to name the file, so that a person can find what was put away.
    EXPECT_TRUE(capture.contains(QStringLiteral("secure transfer off")) && capture.contains(aside.first()))
        << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(UserDefaults(helperDomain).stringValue(QStringLiteral("uuid")).toStdString(), created->identifier());

    // The next run finds no key and makes a new identity; the old bundle stays where it was put.
    const auto next = establishInANewRun();
    ASSERT_TRUE(next);
    // Here a new key is right, because the old one is no longer under its name; peers that pinned
    // the old fingerprint will not recognise it.
    EXPECT_TRUE(next->wasCreated());
    EXPECT_NE(next->keyID(), created->keyID());
    EXPECT_EQ(readAll(asidePath), damaged);
}

TEST(TrustStoreFiles, EachRoleHasItsFileInTheSharedFolder)
{
    test::PrivateHome home;
    // Not the folder of the identity: that one is data/vellumcast, while the trust stores lie in a
    // folder with the program's full name.
    const QString folder = home.path() + QStringLiteral("/data/Vellumcast for Mac");
    EXPECT_EQ(SecureTransferFiles::applicationSupportPath(), folder);
    EXPECT_EQ(SecureTransferFiles::trustStorePath(TrustRole::Receivers), folder + QStringLiteral("/TrustedReceivers.json"));
    EXPECT_EQ(SecureTransferFiles::trustStorePath(TrustRole::Senders), folder + QStringLiteral("/TrustedSenders.json"));

    // A raw fingerprint is 32 bytes long; fromRawValue returns an optional, and its value is taken
    // here because the length is known to fit.
    const auto fingerprint = *Fingerprint::fromRawValue(Bytes(32, 9));
    auto store = SecureTransferFiles::trustStore(TrustRole::Senders);
    // Asking a store that has no file yet gives an empty list and must not write anything.
    EXPECT_TRUE(store->peers(TrustRole::Senders).empty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "only the first change creates the folder";
    ASSERT_TRUE(store->record("S", fingerprint, "Phone", TrustRole::Senders));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(SecureTransferFiles::trustStorePath(TrustRole::Senders)), 0600u);
    // Asked through a second store object, so the answer comes from the file that the first one
    // wrote.
    EXPECT_EQ(SecureTransferFiles::trustStore(TrustRole::Senders)->pinnedFingerprint("S", TrustRole::Senders), fingerprint);
    // The sender was recorded in the other file, so the receivers' store knows nothing of it, even
    // when asked for senders.
    EXPECT_TRUE(SecureTransferFiles::trustStore(TrustRole::Receivers)->peers(TrustRole::Senders).empty());
}

TEST(TrustStoreFiles, DocumentThatDoesNotDecodeIsLoggedAndKept)
{
    test::PrivateHome home;
    // The test writes the document itself, so the folder has to exist before any store has made a
    // change.
    ASSERT_FALSE(ensureApplicationSupportFolder().isEmpty());
    QFile file(SecureTransferFiles::trustStorePath(TrustRole::Receivers));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid JSON with the expected keys; the version alone is wrong, being a number but not an
    // integer. That tests the decoding rules rather than the JSON parser.
    file.write("{\"receivers\" : {}, \"senders\" : {}, \"version\" : 1.5}");
    file.close();

    // Opened before the store is made, because the document is read, and the complaint logged,
    // while trustStore runs.
    log::Capture capture;
    auto store = SecureTransferFiles::trustStore(TrustRole::Receivers);
    EXPECT_TRUE(capture.contains(QStringLiteral("SecureTransfer: TrustedReceivers.json does not decode (missing or not an integer: version)")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();
    // The first change is what moves the unreadable document away, so that writing the new one
    // does not destroy it.
    ASSERT_TRUE(store->record("R", *Fingerprint::fromRawValue(Bytes(32, 1)), "", TrustRole::Receivers));
    // Guards the dereference below: without a file set aside the optional is empty.
    ASSERT_TRUE(store->setAsideLocation());
    QFile aside(QString::fromStdString(*store->setAsideLocation()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"receivers\" : {}, \"senders\" : {}, \"version\" : 1.5}"));
    // Both names are full paths, so the shared beginning also shows that the copy lies beside the
    // original.
    EXPECT_TRUE(aside.fileName().startsWith(file.fileName() + QStringLiteral(".corrupt-")));
}

TEST(UserDefaultsKeyValueStore, KeepsTheTypesApart)
{
    test::PrivateHome home;
    UserDefaults defaults(QStringLiteral("com.tamsel.VellumcastMac"));
    UserDefaultsKeyValueStore store(defaults);
    store.setString("text", "value");
    store.setBool("flag", true);
    store.setData("data", Bytes {0, 1, 2});
    EXPECT_EQ(store.stringValue("text"), "value");
    // QVariant would convert between text and bytes on request. The store must answer nullopt for
    // the wrong type instead, in both directions.
    EXPECT_EQ(store.stringValue("data"), std::nullopt);
    EXPECT_EQ(store.dataValue("data"), (Bytes {0, 1, 2}));
    EXPECT_EQ(store.dataValue("text"), std::nullopt);
    EXPECT_TRUE(store.boolValue("flag"));
    // A missing flag reads as false, so a caller cannot tell it from one stored as false.
    EXPECT_FALSE(store.boolValue("missing"));
    store.remove("text");
    EXPECT_FALSE(defaults.contains(QStringLiteral("text")));

    // What is written reaches the file: another reader of the domain sees it.
    UserDefaults reader(QStringLiteral("com.tamsel.VellumcastMac"));
    // The explicit length is needed because the data begins with a zero byte; without it the
    // literal would end there and give an empty array.
    EXPECT_EQ(reader.value(QStringLiteral("data")).toByteArray(), QByteArray("\x00\x01\x02", 3));
}

} // namespace
} // namespace vc
