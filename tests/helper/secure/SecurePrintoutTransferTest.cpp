/*
 * Tests how SecurePrintout::makeTransferInfo describes a sender and pins its key in the trust
 * store. The first printout with a usable identifier and a key stores the pin, and later ones are
 * compared with it. The fixture opens a new store on the same file for every printout, so what one
 * printout learns reaches the next only through the disk. Further cases cover senders that cannot
 * be pinned and a store that cannot be saved.
 */
#include "helper/secure/SecurePrintoutTransfer.h"

#include "security/TrustStore.h"
#include "security/TrustStoreBackend.h"
#include "security/transfer/testing/TestCertificates.h"
#include "support/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vc;

namespace {

// The tests rely on different names giving different fingerprints, as with "sender" and
// "impostor".
Fingerprint keyOf(const std::string& name)
{
    return *Fingerprint::fromCertificateDER(vc::testing::TestIdentity::make(name).certificateDer());
}

// An invalid QVariant leaves its key out, while a value of the wrong type, such as a number, goes
// in unchanged.
QVariantMap printout(const QVariant& identifier, const QVariant& name)
{
    QVariantMap payload{{"fileData", QByteArray("%PDF-1.7")}, {"title", QStringLiteral("T")}};
    if (identifier.isValid())
        payload.insert("senderIdentifier", identifier);
    if (name.isValid())
        payload.insert("senderName", name);
    return payload;
}

class TransferInfoTest : public ::testing::Test {
protected:
    // Nothing is cached between calls, so a pin seen through a new store must have been written to
    // the file.
    std::unique_ptr<TrustStore> openStore() const
    {
        return std::make_unique<TrustStore>(std::make_shared<JSONFileTrustStoreBackend>(path().toStdString()),
                                            [] { return std::chrono::system_clock::now(); });
    }
    QString path() const { return m_dir.filePath("TrustedSenders.json"); }

    PrinterTransferInfo receive(const QVariantMap& payload, const std::optional<Fingerprint>& key) const
    {
        auto store = openStore();  // every printout opens the file afresh, as the helper does
        return SecurePrintout::makeTransferInfo(payload, key, *store);
    }

    // Each test gets its own directory and so starts without a trust file.
    QTemporaryDir m_dir;
    log::Capture m_log;
    const Fingerprint m_key = keyOf("sender");
};

TEST_F(TransferInfoTest, FirstPrintoutPinsSecondIsKnownChangedKeyIsFlaggedAndPinStays)
{
    const QVariantMap payload = printout(QStringLiteral("DEVICE-1"), QStringLiteral("Studio iPad"));

    const PrinterTransferInfo first = receive(payload, m_key);
    EXPECT_TRUE(first.secure);
    EXPECT_EQ(first.senderIdentifier, QStringLiteral("DEVICE-1"));
    EXPECT_EQ(first.senderName, QStringLiteral("Studio iPad"));
    EXPECT_EQ(first.senderFingerprint, QString::fromStdString(m_key.shortDisplay(4)));
    EXPECT_EQ(first.senderFingerprint.size(), 21);
    EXPECT_FALSE(first.knownSender);
    EXPECT_FALSE(first.identityChanged);

    const PrinterTransferInfo second = receive(payload, m_key);
    EXPECT_TRUE(second.knownSender);
    EXPECT_FALSE(second.identityChanged);

    const Fingerprint other = keyOf("impostor");
    // The second round shows that the first did not replace the pin; otherwise the other key would
    // now count as known.
    for (int i = 0; i < 2; ++i) {
        const PrinterTransferInfo changed = receive(payload, other);
        EXPECT_FALSE(changed.knownSender);
        EXPECT_TRUE(changed.identityChanged);
    }
    EXPECT_TRUE(m_log.contains("SecureReceiver: a known sender presented a different key (identity changed)"));
    // Read through a new store, so this checks the file and not the memory of an earlier one.
    const auto pinned = openStore()->peer("DEVICE-1", TrustRole::Senders);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->fingerprint, m_key);
    EXPECT_EQ(pinned->displayName, "Studio iPad");
}

struct UnpinnedCase {
    const char* what;
    QVariant identifier;
    QVariant name;
    // False stands for a connection that supplied no key, in which case the fingerprint text must
    // be empty.
    bool withKey;
    QString expectedName;
};

void PrintTo(const UnpinnedCase& c, std::ostream* os) { *os << c.what; }

// Deriving from the fixture as well as the parameter interface gives the table test the same
// receive() and path().
class TransferInfoWithoutPin : public TransferInfoTest, public ::testing::WithParamInterface<UnpinnedCase> {};

TEST_P(TransferInfoWithoutPin, LeavesTheTrustStoreAlone)
{
    const auto& c = GetParam();
    const std::optional<Fingerprint> key = c.withKey ? std::optional(m_key) : std::nullopt;
    const PrinterTransferInfo info = receive(printout(c.identifier, c.name), key);
    EXPECT_TRUE(info.secure);
    EXPECT_FALSE(info.knownSender);
    EXPECT_FALSE(info.identityChanged);
    EXPECT_EQ(info.senderName, c.expectedName);
    EXPECT_EQ(info.senderFingerprint.isEmpty(), !c.withKey);
    // The directory began empty, so a missing file proves that nothing was saved at all.
    EXPECT_FALSE(QFile::exists(path()));
}

// Every row lacks one of the two things a pin needs, a usable identifier or a key. The name is
// cleaned and reported regardless.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferInfoWithoutPin,
    ::testing::Values(
        UnpinnedCase{"no identifier", QVariant(), QStringLiteral("iPad"), true, QStringLiteral("iPad")},
        UnpinnedCase{"an identifier with a line break", QStringLiteral("DEV\nICE"), QStringLiteral("iPad"), true,
                     QStringLiteral("iPad")},
        UnpinnedCase{"an identifier of 129 characters", QString(129, 'x'), QVariant(), true, QString()},
        UnpinnedCase{"an identifier that is a number", qint64(12), QVariant(), true, QString()},
        UnpinnedCase{"no key from the connection", QStringLiteral("DEVICE-1"), QStringLiteral("iPad"), false,
                     QStringLiteral("iPad")},
        UnpinnedCase{"a name of blanks and controls", QVariant(), QString::fromUtf8(" \x01\u200E "), true, QString()}));

TEST_F(TransferInfoTest, UnnamedSenderIsPinnedWithAnEmptyName)
{
    // A missing name does not prevent pinning, since the identifier and the key are enough.
    receive(printout(QStringLiteral("DEVICE-2"), QVariant()), m_key);
    const auto pinned = openStore()->peer("DEVICE-2", TrustRole::Senders);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->displayName, "");
}

TEST_F(TransferInfoTest, WhenThePinCannotBeSavedTheFileOnDiskStillDecides)
{
    const QVariantMap known = printout(QStringLiteral("DEVICE-1"), QStringLiteral("iPad"));
    // This pin must reach the disk before saving is broken, because the checks below compare
    // against it.
    receive(known, m_key);
    // Every later save fails: the file's lock cannot be opened.
    QFile::remove(path() + ".lock");
    // The lock file had to be removed first, as mkdir fails on a name already in use. A directory
    // there cannot be opened for writing, whatever the user's rights, while the trust file itself
    // stays readable.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("TrustedSenders.json.lock"));

    const PrinterTransferInfo again = receive(known, m_key);
    EXPECT_TRUE(again.knownSender);
    EXPECT_FALSE(again.identityChanged);
    // The message is expected for a sender already pinned, so a repeat printout attempts a save
    // too.
    EXPECT_TRUE(m_log.contains("SecureReceiver: cannot save sender pin: "));

    // A failed save must not hide a changed key: the comparison uses the pin read from the file.
    const PrinterTransferInfo changed = receive(known, keyOf("impostor"));
    EXPECT_FALSE(changed.knownSender);
    EXPECT_TRUE(changed.identityChanged);

    const PrinterTransferInfo stranger = receive(printout(QStringLiteral("DEVICE-9"), QVariant()), m_key);
    EXPECT_FALSE(stranger.knownSender);
    EXPECT_FALSE(stranger.identityChanged);
    // The stranger's pin was never written, so its next printout would again count as a first one.
    EXPECT_FALSE(openStore()->peer("DEVICE-9", TrustRole::Senders).has_value());
}

} // namespace
