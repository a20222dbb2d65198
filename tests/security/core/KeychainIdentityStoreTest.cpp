/*
 * Exercises how a device identity, a private key plus its certificate, is created, loaded and
 * deleted through KeychainIdentityStore. The first fixture puts the store on an in-memory item
 * store that the tests script before a call and inspect afterwards, so error codes, call counts
 * and cleanup can be checked exactly. The second fixture repeats the main paths on
 * FileKeychainItemStore, where the state lives in real files and their modes matter. In both, the
 * key is found by application tag and the certificate by label, and a failed lookup must stay
 * distinct from a successful answer of no identity.
 */
#include "CoreTestSupport.h"

#include "security/CertificateFactory.h"
#include "security/FileKeychainItemStore.h"
#include "security/Fingerprint.h"
#include "security/KeychainIdentityStore.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {
namespace {

// A keychain in memory that records every request and answers with scripted errors.
class FakeItemStore final : public KeychainItemStore {
public:
    // The key is held by shared pointer, and createPrivateKey hands out the same pointer it stores
    // here, so a test can compare pointers to tell whether the stored key is the one an identity
    // carries.
    struct Key {
        Bytes tag;
        std::string label;
        std::shared_ptr<EVP_PKEY> key;
    };
    struct Certificate {
        std::string label;
        std::shared_ptr<X509> certificate;
    };
    std::vector<Key> keys;
    std::vector<Certificate> certificates;

    // Every request in order: the operation and the tag (in hex) or the label it named.
    std::vector<std::pair<std::string, std::string>> requests;

    // A lookup or generation error, once set, is returned before any item is touched, and it stays
    // in force until the test resets it. addError differs: addCertificate checks it after storing,
    // so a test that wants a failed add to leave nothing must clear addStores as well.
    std::optional<KeychainItemError> keyLookupError;
    std::optional<KeychainItemError> identityLookupError;
    std::optional<KeychainItemError> addError;
    std::optional<KeychainItemError> generationError;
    // With this false and no addError, addCertificate still answers Stored although it kept
    // nothing. That is how a test gets an add that seems to work but after which no identity can
    // be found.
    bool addStores = true;
    // Changes the answer only: the certificate is still appended when addStores is true, so a
    // later findIdentities can pair it with its key.
    bool addAnswersAlreadyStored = false;
    // Answers Some without erasing anything, so a caller that repeats the delete until it hears
    // Nothing would never stop without a limit of its own.
    bool deleteAlwaysSucceeds = false;
    const char* generatedCurve = "P-256";

    Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> findPrivateKey(const Bytes& tag) override
    {
        requests.emplace_back("findPrivateKey", test::hex(tag));
        if (keyLookupError)
            return *keyLookupError;
        for (const auto& key : keys) {
            if (key.tag == tag)
                return key.key;
        }
        // A null pointer inside a successful result means that no key has this tag. Only
        // keyLookupError makes the result itself an error.
        return std::shared_ptr<EVP_PKEY>();
    }

    Result<std::vector<PlatformIdentity>, KeychainItemError> findIdentities(const std::string& label) override
    {
        requests.emplace_back("findIdentities", label);
        if (identityLookupError)
            return *identityLookupError;
        // Joins every certificate under the label with each key that has the same public key,
        // whatever tag or label that key has. The result follows the order of the certificates,
        // and a certificate without a key adds nothing, so tests control which identity comes
        // first by where they insert the certificate.
        std::vector<PlatformIdentity> identities;
        for (const auto& certificate : certificates) {
            if (certificate.label != label)
                continue;
            for (const auto& key : keys) {
                // X509_get0_pubkey lends the certificate's key, so it must not be freed here.
                // EVP_PKEY_eq returns 1 only for equal keys and can return negative values for
                // keys it cannot compare, hence the test against 1 rather than for truth.
                if (EVP_PKEY_eq(X509_get0_pubkey(certificate.certificate.get()), key.key.get()) == 1)
                    identities.push_back(PlatformIdentity {key.key, certificate.certificate});
            }
        }
        return identities;
    }

    Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> createPrivateKey(const Bytes& tag, const std::string& label) override
    {
        requests.emplace_back("createPrivateKey", test::hex(tag) + " " + label);
        if (generationError)
            return *generationError;
        auto key = openssl::shareKey(test::makeKey(generatedCurve));
        // The key is kept before it is returned, so when a later step of creation fails it stays
        // in the list until the store under test deletes it.
        keys.push_back({tag, label, key});
        return key;
    }

    Result<Added, KeychainItemError> addCertificate(const std::string& label, const Bytes& der) override
    {
        requests.emplace_back("addCertificate", label);
        if (addStores)
            certificates.push_back({label, openssl::shareCertificate(test::parseCertificate(der))});
        if (addError)
            return *addError;
        return addAnswersAlreadyStored ? Added::AlreadyStored : Added::Stored;
    }

    Result<Deleted, KeychainItemError> deletePrivateKeys(const Bytes& tag) override
    {
        requests.emplace_back("deletePrivateKeys", test::hex(tag));
        if (deleteAlwaysSucceeds)
            return Deleted::Some;
        // std::erase_if returns how many elements it removed. One call takes out every key with
        // the tag, so a second call finds none and answers Nothing.
        return std::erase_if(keys, [&](const Key& key) { return key.tag == tag; }) ? Deleted::Some : Deleted::Nothing;
    }

    Result<Deleted, KeychainItemError> deleteCertificates(const std::string& label) override
    {
        requests.emplace_back("deleteCertificates", label);
        if (deleteAlwaysSucceeds)
            return Deleted::Some;
        return std::erase_if(certificates, [&](const Certificate& c) { return c.label == label; }) ? Deleted::Some
                                                                                                    : Deleted::Nothing;
    }

    int requestsOf(const std::string& operation) const
    {
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& request) { return request.first == operation; }));
    }
};

Bytes tagBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class KeychainIdentity : public ::testing::Test {
protected:
    // The store under test and the test body share this object, so a script changed after store()
    // was called still applies, and the recorded requests can be read while the store is alive.
    std::shared_ptr<FakeItemStore> items = std::make_shared<FakeItemStore>();
    KeychainIdentityStore::Configuration configuration = [] {
        KeychainIdentityStore::Configuration c;
        c.label = "Vellumcast sender identity";
        c.applicationTag = tagBytes("com.tamsel.vellumcast.sender-identity");
        return c;
    }();

    // Uses the value of items at the time of the call. A test that replaces items must do so
    // before calling store(), or the store keeps working on the old fake.
    KeychainIdentityStore store() { return KeychainIdentityStore(items, configuration); }

    static DeviceIdentityStore::MakeCertificate certificateFor(const std::string& identifier)
    {
        // The identifier is captured by value because the callback runs later, inside
        // createIdentity, when the string this reference was bound to may be gone.
        return [identifier](EVP_PKEY* key) { return CertificateFactory::makeSelfSignedCertificate(identifier, key); };
    }
};

TEST_F(KeychainIdentity, DefaultsNameTheDeviceIdentity)
{
    EXPECT_STREQ(KeychainIdentityStore::defaultLabel, "Vellumcast device identity");
    EXPECT_EQ(KeychainIdentityStore::defaultApplicationTag(), tagBytes("com.tamsel.vellumcast.device-identity"));
    // The tag is the bare text without a terminating zero: 4 + 7 + 11 + 15 characters for "com.",
    // "tamsel.", "vellumcast." and "device-identity" make 37.
    EXPECT_EQ(KeychainIdentityStore::defaultApplicationTag().size(), 37u);
}

TEST_F(KeychainIdentity, EmptyKeychainIsNoIdentityAfterOneQuery)
{
    auto identities = store();
    const auto loaded = identities.loadIdentity();
    // Two layers are checked: the result must be a success, and the optional inside it must be
    // empty. The single request shows that loading stops at the first lookup that finds nothing.
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(items->requests.size(), 1u);
}

TEST_F(KeychainIdentity, CreatedIdentityIsTheCallbacksCertificateOverTheNewKey)
{
    auto identities = store();
    Bytes made;
    const auto created = identities.createIdentity([&](EVP_PKEY* key) {
        auto der = CertificateFactory::makeSelfSignedCertificate("ID", key);
        // Keeps a copy of the exact DER handed to the store, so the certificate in the created
        // identity, and later in the loaded one, can be compared byte for byte.
        made = *der;
        return der;
    });
    ASSERT_TRUE(created) << created.error().description();
    EXPECT_EQ(test::toDer(created->certificate.get()), made);
    // Comparing the key's fingerprint with the certificate's shows that the two halves belong
    // together; matching DER alone would not say anything about the private key.
    EXPECT_EQ(*Fingerprint::fromKey(created->privateKey.get()), *Fingerprint::fromCertificate(created->certificate.get()));
    const auto loaded = identities.loadIdentity();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(test::toDer((*loaded)->certificate.get()), made);
}

TEST_F(KeychainIdentity, CreatingReplacesTheOldKeyAndCertificate)
{
    auto identities = store();
    const auto first = identities.createIdentity(certificateFor("A"));
    const auto second = identities.createIdentity(certificateFor("B"));
    ASSERT_TRUE(first && second);
    // Both creations use the same tag and label, so without removal of the old items there would
    // be two of each. The pointer comparison then shows that the surviving key is the second one,
    // and the identifier "B" does the same for the certificate.
    ASSERT_EQ(items->keys.size(), 1u);
    ASSERT_EQ(items->certificates.size(), 1u);
    EXPECT_EQ(items->keys[0].key, second->privateKey);
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(test::toDer(items->certificates[0].certificate.get())), "B");
}

TEST_F(KeychainIdentity, StaleCertificateListedFirstIsSkipped)
{
    auto identities = store();
    const auto created = identities.createIdentity(certificateFor("CURRENT"));
    ASSERT_TRUE(created);
    // A certificate of a key that is gone, listed before the current one: the fake pairs only
    // matching keys, so put its key in too, under another tag.
    auto oldKey = openssl::shareKey(test::makeKey());
    // Its tag differs from the configured one, so findPrivateKey still returns the current key.
    // Only findIdentities sees this one, because the fake pairs by public key and ignores tags.
    items->keys.push_back({tagBytes("other"), configuration.label, oldKey});
    auto oldDer = CertificateFactory::makeSelfSignedCertificate("OLD", oldKey.get());
    items->certificates.insert(items->certificates.begin(),
                               {configuration.label, openssl::shareCertificate(test::parseCertificate(*oldDer))});
    // The fake now returns the pair OLD first and CURRENT second. Taking the first identity under
    // the label would give OLD, so the load has to pick the one whose key is the key stored under
    // the tag.
    const auto loaded = identities.loadIdentity();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(test::toDer((*loaded)->certificate.get())), "CURRENT");

    // Only the stale one left: no identity.
    items->certificates.erase(items->certificates.begin() + 1);
    // Index 1 was the CURRENT certificate. The key under the tag is still there and the fake still
    // returns one identity, but it belongs to the other key, so the answer is a success without an
    // identity rather than an error.
    const auto stale = identities.loadIdentity();
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());
}

TEST_F(KeychainIdentity, DuplicateCertificateCountsAsStored)
{
    // An add answered with AlreadyStored must let creation go on to a complete identity, just as
    // Stored does.
    items->addAnswersAlreadyStored = true;
    auto identities = store();
    EXPECT_TRUE(identities.createIdentity(certificateFor("X")));
}

TEST_F(KeychainIdentity, FailuresAfterKeyGenerationRemoveTheNewKey)
{
    // Each case lets key generation succeed and breaks a later step: the callback, its DER, the
    // add or the final lookup. The expected keychain errors are the status plus the step's name,
    // with ": " and the item store's detail appended only when that detail is not empty, as the
    // two cases with status -61 and 28 show.
    const struct {
        const char* name;
        std::function<void(FakeItemStore&)> script;
        DeviceIdentityStore::MakeCertificate makeCertificate;
        VellumcastSecurityError expected;
    } cases[] = {
        {"callback fails", [](FakeItemStore&) {},
         [](EVP_PKEY*) -> Result<Bytes, VellumcastSecurityError> { return VellumcastSecurityError::certificate("no"); },
         VellumcastSecurityError::certificate("no")},
        {"DER refused", [](FakeItemStore&) {},
         [](EVP_PKEY*) -> Result<Bytes, VellumcastSecurityError> { return Bytes {0x30, 0x01, 0x00}; },
         VellumcastSecurityError::certificate("SecCertificateCreateWithData rejected the DER")},
        {"store fails", [](FakeItemStore& s) { s.addError = KeychainItemError {-61, ""}; s.addStores = false; },
         certificateFor("X"), VellumcastSecurityError::keychain(-61, "store certificate")},
        {"store fails and says where",
         [](FakeItemStore& s) { s.addError = KeychainItemError {28, "/id/x.pem: cannot be written"}; s.addStores = false; },
         certificateFor("X"), VellumcastSecurityError::keychain(28, "store certificate: /id/x.pem: cannot be written")},
        {"no identity forms", [](FakeItemStore& s) { s.addStores = false; }, certificateFor("X"),
         VellumcastSecurityError::identityUnavailable()},
        {"identity lookup fails", [](FakeItemStore& s) { s.identityLookupError = KeychainItemError {-25293, ""}; },
         certificateFor("X"),
         VellumcastSecurityError::keychain(-25293, "identity lookup")},
    };
    for (const auto& c : cases) {
        // A fresh fake for each case keeps one case's script and leftovers out of the next. It is
        // scripted before store() is called, because store() takes whatever items points to.
        items = std::make_shared<FakeItemStore>();
        c.script(*items);
        auto identities = store();
        const auto created = identities.createIdentity(c.makeCertificate);
        ASSERT_FALSE(created) << c.name;
        EXPECT_EQ(created.error(), c.expected) << c.name;
        // Both lists must be empty whichever step failed. In the identity lookup case the add has
        // already stored a certificate, so cleaning up only the key would leave that certificate
        // behind.
        EXPECT_TRUE(items->keys.empty()) << c.name;
        EXPECT_TRUE(items->certificates.empty()) << c.name;
    }
}

TEST_F(KeychainIdentity, KeyGenerationFailureNamesTheError)
{
    // A default-constructed error is expected to surface as status -50 with no detail, so the
    // message ends at "create key". The second round sets a detail and expects it after a colon.
    items->generationError = KeychainItemError {};
    auto identities = store();
    auto created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-50, "create key"));
    items->generationError = KeychainItemError {-4, "no entropy"};
    created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-4, "create key: no entropy"));
}

TEST_F(KeychainIdentity, LookupErrorsAreNotNoIdentity)
{
    // A failed lookup says nothing about whether a key exists. If it were reported as no identity,
    // a caller that creates one when none is found would replace a key that is still there.
    items->keyLookupError = KeychainItemError {13, ""};
    auto loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::keychain(13, "private key lookup"));

    // What the store says is wrong follows the step, so the log line names the file.
    items->keyLookupError = KeychainItemError {13, "/id/x.pem: open to group or others (mode 0644)"};
    loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              VellumcastSecurityError::keychain(13, "private key lookup: /id/x.pem: open to group or others (mode 0644)"));

    items->keyLookupError.reset();
    // A key has to be under the tag first: with none, loading ends after one query and never
    // reaches the scripted identity lookup error.
    items->keys.push_back({configuration.applicationTag, configuration.label, openssl::shareKey(test::makeKey())});
    items->identityLookupError = KeychainItemError {-25308, ""};
    loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::keychain(-25308, "identity lookup"));
}

TEST_F(KeychainIdentity, KeyOfAnotherCurveUnderTheTagIsUnsupported)
{
    // No certificate is stored for this key, yet the expected answer is unsupportedKey and not a
    // missing identity. The curve therefore has to be checked before the absence of a certificate
    // decides the outcome.
    items->keys.push_back({configuration.applicationTag, configuration.label, openssl::shareKey(test::makeKey("P-384"))});
    const auto loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::unsupportedKey());
}

TEST_F(KeychainIdentity, DeleteStopsAfterSixteenCallsPerItemKind)
{
    auto identities = store();
    EXPECT_TRUE(identities.deleteIdentity());
    EXPECT_EQ(items->requests.size(), 2u) << "nothing stored: one call each";
    // Without this the two requests from the first delete would be counted too, and each total
    // below would be 17.
    items->requests.clear();
    items->deleteAlwaysSucceeds = true;
    // Every delete answers Some, so only the limit ends each loop. Reaching it still counts as
    // success: 16 key requests and 16 certificate requests, then a good result.
    EXPECT_TRUE(identities.deleteIdentity());
    EXPECT_EQ(items->requestsOf("deletePrivateKeys"), 16);
    EXPECT_EQ(items->requestsOf("deleteCertificates"), 16);
}

TEST_F(KeychainIdentity, FailedKeyDeleteLeavesTheCertificate)
{
    // A separate item store is needed because FakeItemStore has no script for a failing delete.
    // Its counters show how far deleteIdentity gets before it gives up.
    struct FailingDelete final : KeychainItemStore {
        int calls = 0;
        int certificateDeletes = 0;
        Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> findPrivateKey(const Bytes&) override { return std::shared_ptr<EVP_PKEY>(); }
        Result<std::vector<PlatformIdentity>, KeychainItemError> findIdentities(const std::string&) override
        {
            return std::vector<PlatformIdentity>();
        }
        Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> createPrivateKey(const Bytes&, const std::string&) override
        {
            return KeychainItemError {};
        }
        Result<Added, KeychainItemError> addCertificate(const std::string&, const Bytes&) override { return Added::Stored; }
        Result<Deleted, KeychainItemError> deletePrivateKeys(const Bytes&) override
        {
            // The comma operator counts the call and then yields the error as the returned value.
            return ++calls, KeychainItemError {-25244, ""};
        }
        Result<Deleted, KeychainItemError> deleteCertificates(const std::string&) override
        {
            return ++certificateDeletes, Deleted::Nothing;
        }
    };
    auto failing = std::make_shared<FailingDelete>();
    KeychainIdentityStore identities(failing, configuration);
    const auto deleted = identities.deleteIdentity();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), VellumcastSecurityError::keychain(-25244, "delete key"));
    // One call means that an error is not retried, unlike the answer Some, which leads to another
    // call. Zero certificate deletes show that keys go first and that their failure ends the whole
    // operation.
    EXPECT_EQ(failing->calls, 1);
    EXPECT_EQ(failing->certificateDeletes, 0);
    // Creation removes the old items before it generates a key. This item store's createPrivateKey
    // fails as well, so an error naming "delete key" rather than "create key" proves that
    // generation was not reached.
    const auto created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-25244, "delete key"));
}

// A key generated on a curve other than P-256 is no device key: refused, and not left behind.
TEST_F(KeychainIdentity, GeneratedKeyOfAnotherCurveIsRefusedAndRemoved)
{
    items->generatedCurve = "P-384";
    const auto created = store().createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::unsupportedKey());
    EXPECT_TRUE(items->keys.empty());
    EXPECT_TRUE(items->certificates.empty());
}

// Two identities (sender and receiver) share one store: each request must name this one's tag
// (keys) or label (certificates), or one program would take the other's identity.
TEST_F(KeychainIdentity, EveryRequestNamesTheConfiguredTagOrLabel)
{
    // These three calls together have to issue all six operations listed below, so their order
    // matters: loading only gets as far as findIdentities because an identity was created first.
    auto identities = store();
    ASSERT_TRUE(identities.createIdentity(certificateFor("X")));
    ASSERT_TRUE(identities.loadIdentity());
    ASSERT_TRUE(identities.deleteIdentity());
    const std::string tag = test::hex(configuration.applicationTag);
    const std::map<std::string, std::string> expected {
        {"findPrivateKey", tag},
        {"findIdentities", configuration.label},
        {"createPrivateKey", tag + " " + configuration.label},
        {"addCertificate", configuration.label},
        {"deletePrivateKeys", tag},
        {"deleteCertificates", configuration.label},
    };
    // Checks every recorded request, including the deletes that creation makes before generating
    // its key. An operation not in the map fails here instead of passing unnoticed.
    for (const auto& [operation, named] : items->requests) {
        ASSERT_TRUE(expected.count(operation)) << operation;
        EXPECT_EQ(named, expected.at(operation)) << operation;
    }
    // The loop above says nothing about an operation that was never requested, so this one makes
    // sure each expected operation occurred at least once.
    for (const auto& [operation, named] : expected)
        EXPECT_GT(items->requestsOf(operation), 0) << operation;
}

// The Linux store: real files.
class FileIdentity : public ::testing::Test {
protected:
    // Must stay declared before folder: members are initialized in declaration order, and the
    // initializer of folder calls temporary.path().
    test::TemporaryFolder temporary;
    std::string folder = temporary.path() + "/data/vellumcast/identity";
    KeychainIdentityStore::Configuration configuration = [] {
        KeychainIdentityStore::Configuration c;
        c.label = "Vellumcast receiver identity";
        c.applicationTag = tagBytes("com.tamsel.vellumcast.receiver-identity");
        return c;
    }();

    // Each call builds a new FileKeychainItemStore, so anything a later load finds must have come
    // from the files and not from memory kept by an earlier store.
    KeychainIdentityStore store() { return KeychainIdentityStore(std::make_shared<FileKeychainItemStore>(folder), configuration); }
    std::string bundle() const { return FileKeychainItemStore(folder).bundlePath(configuration.applicationTag); }
    static mode_t modeOf(const std::string& path)
    {
        struct stat status {};
        // lstat describes a symbolic link itself instead of following it. The mask keeps the
        // permission, setuid, setgid and sticky bits and drops the file type, so the result
        // compares directly with a value such as 0600.
        lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }
    Result<PlatformIdentity, VellumcastSecurityError> create(const std::string& identifier)
    {
        return store().createIdentity(
            [identifier](EVP_PKEY* key) { return CertificateFactory::makeSelfSignedCertificate(identifier, key); });
    }
};

TEST_F(FileIdentity, CreatedIdentityPersistsInAPrivateBundle)
{
    const auto created = create("RECEIVER");
    ASSERT_TRUE(created) << created.error().description();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(bundle()), 0600u);
    std::size_t entries = 0;
    // The iterator also lists names that begin with a dot, so a hidden leftover would be caught.
    // Exactly one entry means that the key and its certificate share one file.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
        EXPECT_EQ(entry.path().string(), bundle()) << "no temporary file is left";
    }
    EXPECT_EQ(entries, 1u);

    const auto loaded = store().loadIdentity();
    ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error().description());
    EXPECT_EQ(*Fingerprint::fromKey((*loaded)->privateKey.get()), *Fingerprint::fromKey(created->privateKey.get()));
    EXPECT_EQ(test::toDer((*loaded)->certificate.get()), test::toDer(created->certificate.get()));
}

TEST_F(FileIdentity, TwoRolesKeepTheirOwnIdentities)
{
    ASSERT_TRUE(create("RECEIVER"));
    auto sender = configuration;
    sender.label = "Vellumcast sender identity";
    sender.applicationTag = tagBytes("com.tamsel.vellumcast.sender-identity");
    KeychainIdentityStore senderStore(std::make_shared<FileKeychainItemStore>(folder), sender);
    ASSERT_TRUE(senderStore.createIdentity(
        [](EVP_PKEY* key) { return CertificateFactory::makeSelfSignedCertificate("SENDER", key); }));
    // Both roles are loaded after the second was created. Creation starts by deleting, so this
    // shows that the sender's deletes did not reach the receiver's bundle in the same folder.
    const auto receiver = store().loadIdentity();
    const auto senderIdentity = senderStore.loadIdentity();
    ASSERT_TRUE(receiver && receiver->has_value() && senderIdentity && senderIdentity->has_value());
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(test::toDer((*receiver)->certificate.get())), "RECEIVER");
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(test::toDer((*senderIdentity)->certificate.get())), "SENDER");
    // A broken bundle of the other role does not take this role's identity down.
    const std::string senderBundle = FileKeychainItemStore(folder).bundlePath(sender.applicationTag);
    test::writeFile(senderBundle, "garbage");
    chmod(senderBundle.c_str(), 0644);
    EXPECT_TRUE(store().loadIdentity()->has_value());
    // The spoiled bundle makes the load itself fail. Deleting must still work on it, and after
    // that the same load succeeds with an empty optional.
    EXPECT_FALSE(senderStore.loadIdentity());
    ASSERT_TRUE(senderStore.deleteIdentity());
    EXPECT_TRUE(store().loadIdentity()->has_value());
    EXPECT_FALSE(senderStore.loadIdentity()->has_value());
}

TEST_F(FileIdentity, DeleteRemovesTheBundleAndNothingStoredIsNoIdentity)
{
    EXPECT_FALSE(store().loadIdentity()->has_value()) << "no folder yet";
    // Deleting when not even the folder exists is a success, so callers need not check for an
    // identity first.
    EXPECT_TRUE(store().deleteIdentity());
    ASSERT_TRUE(create("X"));
    ASSERT_TRUE(store().deleteIdentity());
    EXPECT_FALSE(std::filesystem::exists(bundle()));
    EXPECT_FALSE(store().loadIdentity()->has_value());
}

// A key file others could read or replace must not be used, and must not be silently replaced
// by a new identity either: the load fails, says which file and what is wrong with it, and the
// bundle stays as it is; one whose key no longer parses is kept aside, byte for byte.
TEST_F(FileIdentity, UnsafeOrUnreadableBundlesAreErrorsNotMissingIdentities)
{
    // Each row spoils a freshly created identity in one way and gives the start of the message
    // expected from the next load. onFolder selects whether that message names the folder or the
    // bundle.
    const struct {
        const char* name;
        std::function<bool(const std::string& bundle, const std::string& folder)> spoil; // false: cannot be set up here
        bool onFolder;
        const char* problem;
        bool keptAside = false;
    } cases[] = {
        {"bundle readable by others", [](const std::string& b, const std::string&) { return chmod(b.c_str(), 0644) == 0; },
         false, "open to group or others (mode 0644)"},
        {"folder open to others", [](const std::string&, const std::string& f) { return chmod(f.c_str(), 0755) == 0; },
         true, "open to group or others (mode 0755)"},
        {"bundle of another user", [](const std::string& b, const std::string&) { return geteuid() == 0 && chown(b.c_str(), 4242, 4242) == 0; },
         false, "owned by uid 4242, not by this user"},
        {"bundle is garbage", [](const std::string& b, const std::string&) { test::writeFile(b, "garbage"); return chmod(b.c_str(), 0600) == 0; },
         false, "holds no private key that parses; kept aside as ", true},
        {"bundle is a symbolic link", [](const std::string& b, const std::string& f) {
             // The link leads to the intact original bundle in the same folder, so its contents
             // are good and only the fact that it is a link can cause the refusal.
             std::filesystem::rename(b, f + "/.elsewhere");
             std::filesystem::create_symlink(f + "/.elsewhere", b);
             return true;
         }, false, "a symbolic link, not a file"},
    };
    for (const auto& c : cases) {
        // Starts each case from nothing, since the previous one may have left a changed mode, a
        // link or a bundle that was moved aside.
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(create("X")) << c.name;
        if (!c.spoil(bundle(), folder))
            continue; // changing the owner needs root
        // Read after spoiling and before loading, so the comparison below is with the spoiled
        // bytes. For the garbage case that is the text "garbage", not the original bundle.
        const std::string before = test::readFile(bundle());
        const auto loaded = store().loadIdentity();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind(), VellumcastSecurityError::Kind::Keychain) << c.name;
        const std::string named = "private key lookup: " + (c.onFolder ? folder : bundle()) + ": " + c.problem;
        EXPECT_TRUE(loaded.error().message().starts_with(named)) << c.name << ": " << loaded.error().message();
        EXPECT_GT(loaded.error().status(), 0) << c.name;
        // For a bundle kept aside, the expected text stops just before the new path, so whatever
        // follows it in the message is that path. In the other cases the file has to be unchanged
        // in its own place.
        const std::string aside = c.keptAside ? loaded.error().message().substr(named.size()) : bundle();
        EXPECT_EQ(test::readFile(aside), before) << c.name;
        if (c.keptAside) {
            EXPECT_TRUE(aside.starts_with(bundle() + ".corrupt-")) << aside;
            EXPECT_FALSE(std::filesystem::exists(bundle())) << c.name;
        }
    }
}

// What the identity rules rely on from the file store's answers.
TEST_F(FileIdentity, FileStoreAnswersLikeAKeychain)
{
    using Added = KeychainItemStore::Added;
    using Deleted = KeychainItemStore::Deleted;
    // A second item store on the folder that create() uses. The two share no memory, so every
    // answer below depends on what was written to disk.
    auto items = std::make_shared<FileKeychainItemStore>(folder);
    const auto created = create("X");
    ASSERT_TRUE(created);
    const Bytes der = test::toDer(created->certificate.get());
    const auto again = items->addCertificate(configuration.label, der);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Added::AlreadyStored);

    // This key was never stored, so its certificate has no bundle to go into. The file store
    // refuses the add at once, whereas the in-memory fake would keep such a certificate.
    auto strangerKey = test::makeKey();
    const auto stranger = items->addCertificate(configuration.label,
                                                *CertificateFactory::makeSelfSignedCertificate("Y", strangerKey.get()));
    ASSERT_FALSE(stranger) << "a certificate without its key is refused";
    EXPECT_EQ(stranger.error().status, securityStatus::parameterError);
    EXPECT_EQ(stranger.error().detail, folder + ": no private key of the certificate is stored under its label");

    // A second certificate of the same key: both form identities, in the order stored.
    const auto second = items->addCertificate(configuration.label,
                                              *CertificateFactory::makeSelfSignedCertificate("X2", created->privateKey.get()));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Added::Stored);
    const auto both = items->findIdentities(configuration.label);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(test::toDer((*both)[0].certificate.get()), der);
    EXPECT_EQ(items->findIdentities("another label")->size(), 0u);

    // Two certificates are stored at this point. One call removes both, which is why the next
    // already answers Nothing.
    EXPECT_EQ(*items->deleteCertificates(configuration.label), Deleted::Some);
    EXPECT_EQ(*items->deleteCertificates(configuration.label), Deleted::Nothing);
    EXPECT_TRUE(items->findIdentities(configuration.label)->empty());
    EXPECT_NE(*items->findPrivateKey(configuration.applicationTag), nullptr) << "the key stays";
    // The key alone is left, and that is a success without an identity, not an error.
    EXPECT_FALSE(store().loadIdentity()->has_value());
    EXPECT_EQ(*items->deletePrivateKeys(configuration.applicationTag), Deleted::Some);
    EXPECT_EQ(*items->deletePrivateKeys(configuration.applicationTag), Deleted::Nothing);
    EXPECT_EQ(*items->findPrivateKey(configuration.applicationTag), nullptr);
}

} // namespace
} // namespace vc
