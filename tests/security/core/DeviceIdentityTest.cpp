/*
 * These tests pin down how a device finds, repairs or creates its identity, meaning a key, its
 * certificate and the identifier it is known by. A scripted identity store stands in for the
 * platform's and is paired with an identifier store that holds the identifier and an "established"
 * flag. The LoadOrCreate cases set up both stores, run once, then check the returned identity and
 * what was left in the stores. The recurring rule is that a failure writes nothing and that a key
 * which still exists is kept. Later tests cover plain loading, construction and the identifier
 * stores themselves.
 */
#include "CoreTestSupport.h"

#include "security/CertificateFactory.h"
#include "security/DeviceIdentity.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

// An identity store in memory that counts what it was asked and can be told to fail.
class ScriptedIdentityStore final : public DeviceIdentityStore {
public:
    // Filled by a successful create or recertify and by the store helpers below. Empty means that
    // loading succeeds but finds nothing, which is different from loadError.
    std::optional<PlatformIdentity> stored;
    std::optional<VellumcastSecurityError> loadError;
    std::optional<VellumcastSecurityError> createError;
    int createCalls = 0;

    Result<std::optional<PlatformIdentity>, VellumcastSecurityError> loadIdentity() override
    {
        // The error wins even when an identity is stored, so a test can have both.
        if (loadError)
            return *loadError;
        return stored;
    }
    Result<PlatformIdentity, VellumcastSecurityError> createIdentity(const MakeCertificate& makeCertificate) override
    {
        // Counted before the scripted failure, so a count of zero proves that creation was not
        // even tried.
        ++createCalls;
        if (createError)
            return *createError;
        // The key exists before the certificate because the callback needs it to sign. If the
        // callback fails, its error is passed on and stored stays as it was.
        auto key = openssl::shareKey(test::makeKey());
        auto der = makeCertificate(key.get());
        if (!der)
            return der.error();
        stored = PlatformIdentity {key, openssl::shareCertificate(test::parseCertificate(*der))};
        return *stored;
    }
    Result<void, VellumcastSecurityError> deleteIdentity() override
    {
        // Clears the orphaned key as well; otherwise a later recertifyIdentity would bring the
        // deleted key back.
        stored.reset();
        keyWithoutCertificate.reset();
        return {};
    }
    Result<std::optional<PlatformIdentity>, VellumcastSecurityError>
    recertifyIdentity(const MakeCertificate& makeCertificate) override
    {
        ++recertifyCalls;
        // No orphaned key is a success with an empty value, not an error. The check comes before
        // recertifyError, so that error shows only when there is a key to certify.
        if (!keyWithoutCertificate)
            return std::optional<PlatformIdentity>();
        if (recertifyError)
            return *recertifyError;
        auto der = makeCertificate(keyWithoutCertificate.get());
        if (!der)
            return der.error();
        // The exchange moves the key out of the orphan slot into the stored identity, so it is not
        // in both. The failing paths return earlier and leave the key where it was.
        stored = PlatformIdentity {std::exchange(keyWithoutCertificate, nullptr),
                                   openssl::shareCertificate(test::parseCertificate(*der))};
        return stored;
    }

    // A key whose certificate was lost: no identity loads, but the key is there.
    std::shared_ptr<EVP_PKEY> keyWithoutCertificate;
    // Takes effect only while keyWithoutCertificate is set.
    std::optional<VellumcastSecurityError> recertifyError;
    int recertifyCalls = 0;

    // The certificate is made by the real factory, so the identifier can be read back out of it;
    // the tests on lost identifiers depend on that.
    void storeIdentityFor(const std::string& identifier)
    {
        auto key = openssl::shareKey(test::makeKey());
        auto der = CertificateFactory::makeSelfSignedCertificate(identifier, key.get());
        stored = PlatformIdentity {key, openssl::shareCertificate(test::parseCertificate(*der))};
    }
    // A certificate whose common name carries no device identifier.
    void storeIdentityWithoutIdentifier()
    {
        auto key = openssl::shareKey(test::makeKey());
        const Bytes der = test::certificateWithCommonNames(key.get(), {"Printer"});
        stored = PlatformIdentity {key, openssl::shareCertificate(test::parseCertificate(der))};
    }
};

// What the identifier store holds, for comparing.
std::optional<std::string> identifierIn(const DeviceIdentifierStore& store)
{
    // The result is dereferenced unchecked, so this and establishedIn are for stores whose reads
    // succeed. Tests of unreadable stores look at the result itself.
    return *store.identifier();
}

bool establishedIn(const DeviceIdentifierStore& store)
{
    return *store.identityEstablished();
}

// Shared setup for the loadOrCreate tests. Tests that loop over cases reassign the store and,
// where they count identifiers, reset the counter, because the fixture is rebuilt per test and not
// per loop pass.
class LoadOrCreate : public ::testing::Test {
protected:
    ScriptedIdentityStore store;
    int madeIdentifiers = 0;
    // Numbers the identifiers it hands out, so the first is "NEW-1". The counter also shows
    // whether one was asked for at all. It captures the fixture, so resetting madeIdentifiers
    // restarts the numbering.
    std::function<std::string()> makeIdentifier = [this] { return "NEW-" + std::to_string(++madeIdentifiers); };

    auto run(DeviceIdentifierStore& identifiers,
             DeviceIdentity::IdentifierPolicy policy = DeviceIdentity::IdentifierPolicy::RegenerateOnlyWhenLost)
    {
        return DeviceIdentity::loadOrCreate(store, identifiers, policy, makeIdentifier);
    }
};

TEST_F(LoadOrCreate, StoredIdentityIsLoadedAndEstablished)
{
    store.storeIdentityFor("OLD");
    // The flag starts as false, so finding it true afterwards shows that loading an existing
    // identity sets it.
    InMemoryIdentifierStore identifiers("OLD", false);
    const auto identity = run(identifiers);
    ASSERT_TRUE(identity);
    EXPECT_FALSE((*identity)->wasCreated());
    EXPECT_EQ((*identity)->identifier(), "OLD");
    EXPECT_TRUE(establishedIn(identifiers));
    EXPECT_EQ(store.createCalls, 0);
    EXPECT_EQ((*identity)->keyID(), (*identity)->spkiFingerprint().keyID());
    // A key ID is 16 bytes, which take 22 characters in Base64 without padding.
    EXPECT_EQ((*identity)->keyID().size(), 22u);
    EXPECT_EQ((*identity)->spkiFingerprint(), *Fingerprint::fromKey((*identity)->privateKey()));
    EXPECT_EQ((*identity)->certificateDER(), test::toDer((*identity)->certificate()));
}

TEST_F(LoadOrCreate, IdentifierChoiceFollowsThePolicy)
{
    using Policy = DeviceIdentity::IdentifierPolicy;
    // Whether the stored identifier survives depends on the flag. "CARRIED" was never established,
    // so no identity is known to have been lost and it is kept; "LOST" was established, so its key
    // is gone and the device becomes "NEW-1". The other policy drops "CARRIED" as well. In the
    // first case the certificate says "Printer" and no identifier is stored, so nothing names the
    // key and it is replaced.
    const struct {
        const char* name;
        bool storedIdentity;
        std::optional<std::string> storedIdentifier;
        bool established;
        Policy policy;
        std::string expectedIdentifier;
    } cases[] = {
        {"identity naming no identifier, none stored, is replaced", true, std::nullopt, true, Policy::RegenerateOnlyWhenLost,
         "NEW-1"},
        {"carried-over identifier is kept", false, "CARRIED", false, Policy::RegenerateOnlyWhenLost, "CARRIED"},
        {"lost identity gets a new identifier", false, "LOST", true, Policy::RegenerateOnlyWhenLost, "NEW-1"},
        {"missing identity always regenerates", false, "CARRIED", false, Policy::RegenerateWhenIdentityMissing, "NEW-1"},
        {"fresh store", false, std::nullopt, false, Policy::RegenerateOnlyWhenLost, "NEW-1"},
    };
    for (const auto& c : cases) {
        // A fresh store and counter for each case, or the second new identifier would be "NEW-2".
        store = ScriptedIdentityStore();
        madeIdentifiers = 0;
        if (c.storedIdentity)
            store.storeIdentityWithoutIdentifier();
        // This copy shares ownership of the old key and keeps it alive, so a new key cannot get
        // the same address and the pointer comparison below is sound.
        const auto before = store.stored;
        InMemoryIdentifierStore identifiers(c.storedIdentifier, c.established);
        const auto identity = run(identifiers, c.policy);
        ASSERT_TRUE(identity) << c.name;
        EXPECT_TRUE((*identity)->wasCreated()) << c.name;
        EXPECT_EQ((*identity)->identifier(), c.expectedIdentifier) << c.name;
        EXPECT_EQ(identifierIn(identifiers), c.expectedIdentifier) << c.name;
        EXPECT_TRUE(establishedIn(identifiers)) << c.name;
        // The certificate must name the same identifier as the store, since it is the fallback
        // when the store loses it.
        EXPECT_EQ(CertificateFactory::identifierFromCertificateDER((*identity)->certificateDER()), c.expectedIdentifier)
            << c.name;
        if (before) {
            EXPECT_NE(before->privateKey, store.stored->privateKey) << c.name;
        }
    }
}

// A failed lookup says nothing about whether a key exists. Treating it as "none" would replace a
// key that may still be there, so the error is returned before an identifier is made or the flag
// is touched.
TEST_F(LoadOrCreate, LoadErrorCreatesNothing)
{
    store.loadError = VellumcastSecurityError::keychain(13, "private key lookup");
    InMemoryIdentifierStore identifiers("KEPT", false);
    const auto identity = run(identifiers);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error(), *store.loadError);
    EXPECT_EQ(store.createCalls, 0);
    EXPECT_EQ(madeIdentifiers, 0);
    EXPECT_EQ(identifierIn(identifiers), "KEPT");
    EXPECT_FALSE(establishedIn(identifiers));
}

// Defaults that cannot be read are not defaults without an identifier: nothing may be created or
// written, or the device would come back under a new identifier, or with a new key.
TEST_F(LoadOrCreate, UnreadableIdentifierStoreCreatesAndWritesNothing)
{
    for (const bool identityStored : {true, false}) {
        store = ScriptedIdentityStore();
        // With an identity stored, the certificate could supply "OLD", yet the unreadable store
        // must still be reported rather than worked around.
        if (identityStored)
            store.storeIdentityFor("OLD");
        auto defaults = std::make_shared<test::InMemoryKeyValueStore>();
        defaults->setReadError("~/config/tamsel/helper.plist does not decode as a property list");
        UserDefaultsIdentifierStore identifiers(defaults, "uuid");
        const auto identity = run(identifiers);
        ASSERT_FALSE(identity) << identityStored;
        EXPECT_EQ(identity.error(), VellumcastSecurityError::identifierStore(
                                        "~/config/tamsel/helper.plist does not decode as a property list"));
        EXPECT_EQ(store.createCalls, 0) << identityStored;
        EXPECT_EQ(madeIdentifiers, 0) << identityStored;
        // A read error does not block the setters of this store, so an empty map really shows that
        // nothing was written.
        EXPECT_TRUE(defaults->values().empty()) << identityStored;
        EXPECT_EQ(store.stored.has_value(), identityStored);
    }
}

// A stored key survives losing its identifier (a damaged or removed defaults file) or its
// certificate (a damaged identity file): its fingerprint, and so every pin of it, stays. A lost
// identifier is the one the certificate names; a lost certificate is made again for the
// identifier the key was known by.
TEST_F(LoadOrCreate, StoredKeyOutlivesItsIdentifierOrItsCertificate)
{
    // While the flag is unset, the certificate's name beats the stored one: "FRESH" gives way to
    // "OLD". Once it is set, the stored one wins, so "KEPT" stays although the certificate says
    // "OLD". Without a certificate the stored identifier is used whatever the flag says, and with
    // neither left a new one is made for the old key.
    const struct {
        const char* name;
        bool certificateLost;
        std::optional<std::string> storedIdentifier;
        bool established;
        std::string expectedIdentifier;
    } cases[] = {
        {"no identifier stored", false, std::nullopt, false, "OLD"},
        {"no identifier, flag left over", false, std::nullopt, true, "OLD"},
        {"a fresh identifier stored since the loss", false, "FRESH", false, "OLD"},
        {"its own identifier, flag lost", false, "OLD", false, "OLD"},
        {"an established identifier stays", false, "KEPT", true, "KEPT"},
        {"certificate lost, established identifier", true, "KNOWN", true, "KNOWN"},
        {"certificate lost, identifier never established", true, "CARRIED", false, "CARRIED"},
        {"certificate and identifier lost", true, std::nullopt, true, "NEW-1"},
    };
    for (const auto& c : cases) {
        store = ScriptedIdentityStore();
        madeIdentifiers = 0;
        store.storeIdentityFor("OLD");
        const auto key = store.stored->privateKey;
        if (c.certificateLost) {
            // Moves the key to the orphan slot and empties stored, so loading finds nothing and
            // the key can be reached only through recertifyIdentity.
            store.keyWithoutCertificate = key;
            store.stored.reset();
        }
        InMemoryIdentifierStore identifiers(c.storedIdentifier, c.established);
        const auto identity = run(identifiers);
        ASSERT_TRUE(identity) << c.name;
        // An identity counts as created only when its key is new. A new certificate or even a new
        // identifier for the old key does not make it so.
        EXPECT_FALSE((*identity)->wasCreated()) << c.name;
        EXPECT_EQ((*identity)->platformIdentity().privateKey, key) << c.name;
        EXPECT_EQ((*identity)->spkiFingerprint(), *Fingerprint::fromKey(key.get())) << c.name;
        EXPECT_EQ((*identity)->identifier(), c.expectedIdentifier) << c.name;
        // Checked only for certificates made again: in the "KEPT" case the untouched certificate
        // still names "OLD".
        if (c.certificateLost) {
            EXPECT_EQ(CertificateFactory::identifierFromCertificateDER((*identity)->certificateDER()), c.expectedIdentifier)
                << c.name;
        }
        EXPECT_EQ(identifierIn(identifiers), c.expectedIdentifier) << c.name;
        EXPECT_TRUE(establishedIn(identifiers)) << c.name;
        EXPECT_EQ(store.createCalls, 0) << c.name;
        // The generator runs only when neither the store nor a certificate can name the key.
        EXPECT_EQ(madeIdentifiers, c.expectedIdentifier.starts_with("NEW-") ? 1 : 0) << c.name;
    }
}

// An orphaned key that cannot be certified must end in an error. Going on to createIdentity would
// give the device a new key while the old one still exists.
TEST_F(LoadOrCreate, FailedRecertificationWritesNothingAndKeepsTheKey)
{
    store = ScriptedIdentityStore();
    store.keyWithoutCertificate = openssl::shareKey(test::makeKey());
    store.recertifyError = VellumcastSecurityError::keychain(28, "store certificate");
    InMemoryIdentifierStore identifiers("KNOWN", false);
    const auto failed = run(identifiers);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), *store.recertifyError);
    EXPECT_EQ(store.createCalls, 0);
    EXPECT_NE(store.keyWithoutCertificate, nullptr);
    EXPECT_EQ(identifierIn(identifiers), "KNOWN");
    // Without a usable certificate there is no identity yet, so the flag must not be set.
    EXPECT_FALSE(establishedIn(identifiers));
}

TEST_F(LoadOrCreate, FailedCreationLeavesTheIdentifierStoreAsItWas)
{
    store.createError = VellumcastSecurityError::keychain(-34018, "store certificate");
    // Unset, the stored identifier would be reused; set, a new one would be picked, as for "LOST"
    // above. Either way it may be written only after creation succeeds, so "BEFORE" has to remain.
    for (const bool established : {false, true}) {
        InMemoryIdentifierStore identifiers("BEFORE", established);
        const auto identity = run(identifiers);
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error(), *store.createError);
        EXPECT_EQ(identifierIn(identifiers), "BEFORE");
        EXPECT_EQ(establishedIn(identifiers), established);
    }
}

// Plain load does not repair or create. A missing part gives a successful result holding a null
// pointer, while a store that cannot be read gives an error, so callers have to check both levels.
TEST(DeviceIdentityLoad, NeedsBothTheIdentityAndTheIdentifierAndLeavesTheFlag)
{
    ScriptedIdentityStore store;
    InMemoryIdentifierStore identifiers("ID", false);
    EXPECT_EQ(*DeviceIdentity::load(store, identifiers), nullptr);
    store.storeIdentityFor("ID");
    InMemoryIdentifierStore noIdentifier;
    // The certificate names "ID", but load does not fall back to it as loadOrCreate does.
    EXPECT_EQ(*DeviceIdentity::load(store, noIdentifier), nullptr);
    const auto loaded = DeviceIdentity::load(store, identifiers);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_FALSE((*loaded)->wasCreated());
    EXPECT_FALSE(establishedIn(identifiers));
    auto unreadable = std::make_shared<test::InMemoryKeyValueStore>();
    unreadable->setReadError("damaged");
    UserDefaultsIdentifierStore unreadableIdentifiers(unreadable);
    EXPECT_FALSE(DeviceIdentity::load(store, unreadableIdentifiers));
    // Set last, because it makes each later load from this store fail.
    store.loadError = VellumcastSecurityError::identityUnavailable();
    EXPECT_FALSE(DeviceIdentity::load(store, identifiers));
}

// A key without its certificate is refused at construction, so the problem surfaces as an error
// result instead of an identity with a null certificate.
TEST(DeviceIdentityMake, AnIdentityWithoutCertificateIsAnError)
{
    const auto made = DeviceIdentity::make("X", PlatformIdentity {openssl::shareKey(test::makeKey()), nullptr}, false);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), VellumcastSecurityError::keychain(0, "SecIdentityCopyCertificate"));
}

TEST(UserDefaultsIdentifierStore, EmptyTextReadsAsNoneAndNoneRemovesTheKey)
{
    auto defaults = std::make_shared<test::InMemoryKeyValueStore>();
    UserDefaultsIdentifierStore store(defaults);
    EXPECT_EQ(store.identifierKey(), "serviceIdentifier");
    EXPECT_EQ(store.establishedKey(), "VellumcastSecurity.identityEstablished");
    // An empty string in the defaults counts as no identifier, so it cannot become the name of a
    // device.
    defaults->setString("serviceIdentifier", "");
    EXPECT_EQ(identifierIn(store), std::nullopt);
    store.setIdentifier("ABC");
    EXPECT_EQ(defaults->stringValue("serviceIdentifier"), "ABC");
    // Setting none erases the entry rather than storing an empty text.
    store.setIdentifier(std::nullopt);
    EXPECT_FALSE(defaults->contains("serviceIdentifier"));
    EXPECT_FALSE(establishedIn(store));
    store.setIdentityEstablished(true);
    EXPECT_TRUE(defaults->boolValue("VellumcastSecurity.identityEstablished"));

    // A second store on the same defaults with its own two keys. The flag set just above belongs
    // to the first one and must not show here.
    UserDefaultsIdentifierStore sender(defaults, "senderIdentityIdentifier", "VellumcastSecurity.senderIdentityEstablished");
    EXPECT_FALSE(establishedIn(sender));
    EXPECT_EQ(identifierIn(sender), std::nullopt);
}

TEST(UserDefaultsIdentifierStore, DefaultsThatCannotBeReadAreAnErrorNotNone)
{
    auto defaults = std::make_shared<test::InMemoryKeyValueStore>();
    // Good values are put under both keys so that the error cannot be mistaken for an absent
    // entry: the read error must win over them.
    defaults->setString("serviceIdentifier", "ABC");
    defaults->setBool("VellumcastSecurity.identityEstablished", true);
    defaults->setReadError("~/x.plist cannot be read (Permission denied)");
    UserDefaultsIdentifierStore store(defaults);
    const auto identifier = store.identifier();
    ASSERT_FALSE(identifier);
    EXPECT_EQ(identifier.error().description(), "Identifier store error: ~/x.plist cannot be read (Permission denied)");
    const auto established = store.identityEstablished();
    ASSERT_FALSE(established);
    EXPECT_EQ(established.error(), identifier.error());
}

// Unlike the store backed by user defaults, this one hands back an empty identifier as it was
// given.
TEST(InMemoryIdentifierStore, KeepsTheEmptyText)
{
    InMemoryIdentifierStore store("", true);
    EXPECT_EQ(identifierIn(store), std::string());
    EXPECT_TRUE(establishedIn(store));
}

} // namespace
} // namespace vc
