#include "CoreTestSupport.h"

#include "security/CertificateFactory.h"
#include "security/FileKeychainItemStore.h"
#include "security/Fingerprint.h"
#include "security/KeychainIdentityStore.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <sys/stat.h>

namespace vc {
namespace {

namespace kc = keychain;

// A keychain in memory that records every request and answers with scripted statuses.
class FakeItemStore final : public KeychainItemStore {
public:
    struct Key {
        Bytes tag;
        std::shared_ptr<EVP_PKEY> key;
    };
    struct Certificate {
        std::string label;
        std::shared_ptr<X509> certificate;
    };
    std::vector<Key> keys;
    std::vector<Certificate> certificates;

    std::vector<kc::Attributes> queries;
    std::vector<kc::Attributes> deletes;
    std::vector<kc::Attributes> adds;
    std::vector<kc::Attributes> generationParameters;

    std::optional<std::int32_t> keyLookupStatus;
    std::optional<std::int32_t> identityLookupStatus;
    std::optional<std::int32_t> addStatus; // answered after storing, as a keychain that already had it
    bool addStores = true;
    bool deleteAlwaysSucceeds = false;
    bool generationFails = false;
    std::optional<std::string> generationError;
    const char* generatedCurve = "P-256";

    Match copyMatching(const kc::Attributes& query) override
    {
        queries.push_back(query);
        const auto itemClass = kc::stringAttribute(query, kc::itemClass);
        if (itemClass == kc::classKey) {
            if (keyLookupStatus)
                return {*keyLookupStatus, {}};
            for (const auto& key : keys) {
                if (key.tag == kc::bytesAttribute(query, kc::applicationTag))
                    return {0, {key.key}};
            }
            return {securityStatus::itemNotFound, {}};
        }
        if (identityLookupStatus)
            return {*identityLookupStatus, {}};
        Match match;
        for (const auto& certificate : certificates) {
            if (certificate.label != kc::stringAttribute(query, kc::label))
                continue;
            for (const auto& key : keys) {
                if (EVP_PKEY_eq(X509_get0_pubkey(certificate.certificate.get()), key.key.get()) == 1)
                    match.items.push_back(PlatformIdentity {key.key, certificate.certificate});
            }
        }
        match.status = match.items.empty() ? securityStatus::itemNotFound : 0;
        return match;
    }

    std::int32_t add(const kc::Attributes& attributes) override
    {
        adds.push_back(attributes);
        if (addStores) {
            const auto der = *kc::bytesAttribute(attributes, kc::valueRef);
            certificates.push_back({*kc::stringAttribute(attributes, kc::label),
                                    openssl::shareCertificate(test::parseCertificate(der))});
        }
        return addStatus.value_or(0);
    }

    std::int32_t deleteItems(const kc::Attributes& query) override
    {
        deletes.push_back(query);
        if (deleteAlwaysSucceeds)
            return 0;
        if (kc::stringAttribute(query, kc::itemClass) == kc::classKey) {
            const auto tag = kc::bytesAttribute(query, kc::applicationTag);
            const auto removed = std::erase_if(keys, [&](const Key& key) { return key.tag == tag; });
            return removed ? 0 : securityStatus::itemNotFound;
        }
        const auto label = kc::stringAttribute(query, kc::label);
        const auto removed = std::erase_if(certificates, [&](const Certificate& c) { return c.label == label; });
        return removed ? 0 : securityStatus::itemNotFound;
    }

    GeneratedKey createRandomKey(const kc::Attributes& parameters, const kc::Attributes& privateKeyAttributes) override
    {
        generationParameters.push_back(parameters);
        if (generationFails)
            return {nullptr, -4, generationError};
        auto key = openssl::shareKey(test::makeKey(generatedCurve));
        keys.push_back({*kc::bytesAttribute(privateKeyAttributes, kc::applicationTag), key});
        return {key, 0, std::nullopt};
    }

    int deletesOfClass(const char* itemClass) const
    {
        return static_cast<int>(std::count_if(deletes.begin(), deletes.end(), [&](const kc::Attributes& query) {
            return kc::stringAttribute(query, kc::itemClass) == std::string(itemClass);
        }));
    }
};

Bytes tagBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class KeychainIdentity : public ::testing::Test {
protected:
    std::shared_ptr<FakeItemStore> items = std::make_shared<FakeItemStore>();
    KeychainIdentityStore::Configuration configuration = [] {
        KeychainIdentityStore::Configuration c;
        c.label = "Vellumcast sender identity";
        c.applicationTag = tagBytes("com.tamsel.vellumcast.sender-identity");
        return c;
    }();

    KeychainIdentityStore store() { return KeychainIdentityStore(items, configuration); }

    static DeviceIdentityStore::MakeCertificate certificateFor(const std::string& identifier)
    {
        return [identifier](EVP_PKEY* key) { return CertificateFactory::makeSelfSignedCertificate(identifier, key); };
    }
};

TEST_F(KeychainIdentity, DefaultsNameTheDeviceIdentity)
{
    EXPECT_STREQ(KeychainIdentityStore::defaultLabel, "Vellumcast device identity");
    EXPECT_EQ(KeychainIdentityStore::defaultApplicationTag(), tagBytes("com.tamsel.vellumcast.device-identity"));
    EXPECT_EQ(KeychainIdentityStore::defaultApplicationTag().size(), 37u);
}

TEST_F(KeychainIdentity, EmptyKeychainIsNoIdentityAfterOneQuery)
{
    auto identities = store();
    const auto loaded = identities.loadIdentity();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(items->queries.size(), 1u);
}

TEST_F(KeychainIdentity, CreatedIdentityIsTheCallbacksCertificateOverTheNewKey)
{
    auto identities = store();
    Bytes made;
    const auto created = identities.createIdentity([&](EVP_PKEY* key) {
        auto der = CertificateFactory::makeSelfSignedCertificate("ID", key);
        made = *der;
        return der;
    });
    ASSERT_TRUE(created) << created.error().description();
    EXPECT_EQ(test::toDer(created->certificate.get()), made);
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
    items->keys.push_back({tagBytes("other"), oldKey});
    auto oldDer = CertificateFactory::makeSelfSignedCertificate("OLD", oldKey.get());
    items->certificates.insert(items->certificates.begin(),
                               {configuration.label, openssl::shareCertificate(test::parseCertificate(*oldDer))});
    const auto loaded = identities.loadIdentity();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(test::toDer((*loaded)->certificate.get())), "CURRENT");

    // Only the stale one left: no identity.
    items->certificates.erase(items->certificates.begin() + 1);
    const auto stale = identities.loadIdentity();
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());
}

TEST_F(KeychainIdentity, DuplicateCertificateCountsAsStored)
{
    items->addStatus = securityStatus::duplicateItem;
    auto identities = store();
    EXPECT_TRUE(identities.createIdentity(certificateFor("X")));
}

TEST_F(KeychainIdentity, FailuresAfterKeyGenerationRemoveTheNewKey)
{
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
        {"store fails", [](FakeItemStore& s) { s.addStatus = -61; s.addStores = false; }, certificateFor("X"),
         VellumcastSecurityError::keychain(-61, "store certificate")},
        {"no identity forms", [](FakeItemStore& s) { s.addStores = false; }, certificateFor("X"),
         VellumcastSecurityError::identityUnavailable()},
        {"identity lookup fails", [](FakeItemStore& s) { s.identityLookupStatus = -25293; }, certificateFor("X"),
         VellumcastSecurityError::keychain(-25293, "identity lookup")},
    };
    for (const auto& c : cases) {
        items = std::make_shared<FakeItemStore>();
        c.script(*items);
        auto identities = store();
        const auto created = identities.createIdentity(c.makeCertificate);
        ASSERT_FALSE(created) << c.name;
        EXPECT_EQ(created.error(), c.expected) << c.name;
        EXPECT_TRUE(items->keys.empty()) << c.name;
        EXPECT_TRUE(items->certificates.empty()) << c.name;
    }
}

TEST_F(KeychainIdentity, KeyGenerationFailureNamesTheError)
{
    items->generationFails = true;
    auto identities = store();
    auto created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-50, "SecKeyCreateRandomKey: unknown"));
    items->generationError = "no entropy";
    created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-4, "SecKeyCreateRandomKey: no entropy"));
}

TEST_F(KeychainIdentity, LookupErrorsAreNotNoIdentity)
{
    items->keyLookupStatus = 13;
    auto loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::keychain(13, "private key lookup"));

    items->keyLookupStatus.reset();
    items->keys.push_back({configuration.applicationTag, openssl::shareKey(test::makeKey())});
    items->identityLookupStatus = -25308;
    loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::keychain(-25308, "identity lookup"));
}

TEST_F(KeychainIdentity, KeyOfAnotherCurveUnderTheTagIsUnsupported)
{
    items->keys.push_back({configuration.applicationTag, openssl::shareKey(test::makeKey("P-384"))});
    const auto loaded = store().loadIdentity();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), VellumcastSecurityError::unsupportedKey());
}

TEST_F(KeychainIdentity, DeleteStopsAfterSixteenCallsPerItemKind)
{
    auto identities = store();
    EXPECT_TRUE(identities.deleteIdentity());
    EXPECT_EQ(items->deletes.size(), 2u) << "nothing stored: one call each";
    items->deletes.clear();
    items->deleteAlwaysSucceeds = true;
    EXPECT_TRUE(identities.deleteIdentity());
    EXPECT_EQ(items->deletesOfClass(kc::classKey), 16);
    EXPECT_EQ(items->deletesOfClass(kc::classCertificate), 16);
}

TEST_F(KeychainIdentity, FailedKeyDeleteLeavesTheCertificate)
{
    struct FailingDelete final : KeychainItemStore {
        int calls = 0;
        Match copyMatching(const kc::Attributes&) override { return {securityStatus::itemNotFound, {}}; }
        std::int32_t add(const kc::Attributes&) override { return 0; }
        std::int32_t deleteItems(const kc::Attributes&) override { return ++calls, -25244; }
        GeneratedKey createRandomKey(const kc::Attributes&, const kc::Attributes&) override { return {}; }
    };
    auto failing = std::make_shared<FailingDelete>();
    KeychainIdentityStore identities(failing, configuration);
    const auto deleted = identities.deleteIdentity();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), VellumcastSecurityError::keychain(-25244, "delete key"));
    EXPECT_EQ(failing->calls, 1);
    const auto created = identities.createIdentity(certificateFor("X"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), VellumcastSecurityError::keychain(-25244, "delete key"));
}

TEST_F(KeychainIdentity, OperationAttributesOverrideAdditionalOnes)
{
    configuration.additionalQueryAttributes = {{kc::matchLimit, std::string(kc::matchLimitAll)}, {"extra", true}};
    configuration.additionalAddAttributes = {{kc::keySizeInBits, std::int64_t {384}}};
    configuration.accessGroup = "group";
    items->generatedCurve = "P-384";
    auto identities = store();
    (void)identities.loadIdentity();
    const auto& keyQuery = items->queries.front();
    EXPECT_EQ(kc::stringAttribute(keyQuery, kc::matchLimit), std::string(kc::matchLimitOne));
    EXPECT_TRUE(kc::boolAttribute(keyQuery, "extra"));
    EXPECT_EQ(kc::stringAttribute(keyQuery, kc::accessGroup), std::string("group"));

    const auto created = identities.createIdentity(certificateFor("X"));
    ASSERT_EQ(items->generationParameters.size(), 1u);
    EXPECT_EQ(kc::integerAttribute(items->generationParameters[0], kc::keySizeInBits), 384);
    ASSERT_FALSE(created) << "a P-384 key is no device key";
    EXPECT_EQ(created.error(), VellumcastSecurityError::unsupportedKey());
    EXPECT_TRUE(items->keys.empty());
}

TEST_F(KeychainIdentity, DataProtectionAttributeIsLeftOutWhenNotConfigured)
{
    for (const bool useDataProtection : {true, false}) {
        items = std::make_shared<FakeItemStore>();
        configuration.useDataProtectionKeychain = useDataProtection;
        auto identities = store();
        ASSERT_TRUE(identities.createIdentity(certificateFor("X")));
        std::vector<kc::Attributes> all = items->queries;
        all.insert(all.end(), items->deletes.begin(), items->deletes.end());
        all.insert(all.end(), items->adds.begin(), items->adds.end());
        all.insert(all.end(), items->generationParameters.begin(), items->generationParameters.end());
        for (const auto& attributes : all)
            EXPECT_EQ(attributes.count(kc::useDataProtectionKeychain), useDataProtection ? 1u : 0u);
    }
}

// The Linux store: real files.
class FileIdentity : public ::testing::Test {
protected:
    test::TemporaryFolder temporary;
    std::string folder = temporary.path() + "/data/vellumcast/identity";
    KeychainIdentityStore::Configuration configuration = [] {
        KeychainIdentityStore::Configuration c;
        c.label = "Vellumcast receiver identity";
        c.applicationTag = tagBytes("com.tamsel.vellumcast.receiver-identity");
        return c;
    }();

    KeychainIdentityStore store() { return KeychainIdentityStore(std::make_shared<FileKeychainItemStore>(folder), configuration); }
    std::string bundle() const { return FileKeychainItemStore(folder).bundlePath(configuration.applicationTag); }
    static mode_t modeOf(const std::string& path)
    {
        struct stat status {};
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
    EXPECT_FALSE(senderStore.loadIdentity());
    ASSERT_TRUE(senderStore.deleteIdentity());
    EXPECT_TRUE(store().loadIdentity()->has_value());
    EXPECT_FALSE(senderStore.loadIdentity()->has_value());
}

TEST_F(FileIdentity, DeleteRemovesTheBundleAndNothingStoredIsNoIdentity)
{
    EXPECT_FALSE(store().loadIdentity()->has_value()) << "no folder yet";
    EXPECT_TRUE(store().deleteIdentity());
    ASSERT_TRUE(create("X"));
    ASSERT_TRUE(store().deleteIdentity());
    EXPECT_FALSE(std::filesystem::exists(bundle()));
    EXPECT_FALSE(store().loadIdentity()->has_value());
}

// A key file others could read or replace must not be used, and must not be silently replaced
// by a new identity either: the load fails and the bundle stays as it is.
TEST_F(FileIdentity, UnsafeOrUnreadableBundlesAreErrorsNotMissingIdentities)
{
    const struct {
        const char* name;
        std::function<void(const std::string& bundle, const std::string& folder)> spoil;
    } cases[] = {
        {"bundle readable by others", [](const std::string& b, const std::string&) { chmod(b.c_str(), 0644); }},
        {"folder open to others", [](const std::string&, const std::string& f) { chmod(f.c_str(), 0755); }},
        {"bundle is garbage", [](const std::string& b, const std::string&) { test::writeFile(b, "garbage"); chmod(b.c_str(), 0600); }},
        {"bundle is a symbolic link", [](const std::string& b, const std::string& f) {
             std::filesystem::rename(b, f + "/.elsewhere");
             std::filesystem::create_symlink(f + "/.elsewhere", b);
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(create("X")) << c.name;
        c.spoil(bundle(), folder);
        const std::string before = test::readFile(bundle());
        const auto loaded = store().loadIdentity();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind(), VellumcastSecurityError::Kind::Keychain) << c.name;
        EXPECT_EQ(loaded.error().message(), "private key lookup") << c.name;
        EXPECT_GT(loaded.error().status(), 0) << c.name;
        EXPECT_EQ(test::readFile(bundle()), before) << c.name;
    }
}

// What the identity rules rely on from the file store's answers.
TEST_F(FileIdentity, FileStoreAnswersLikeAKeychain)
{
    auto items = std::make_shared<FileKeychainItemStore>(folder);
    const auto created = create("X");
    ASSERT_TRUE(created);
    const Bytes der = test::toDer(created->certificate.get());
    const kc::Attributes certificate {{kc::itemClass, std::string(kc::classCertificate)},
                                      {kc::label, configuration.label},
                                      {kc::valueRef, der}};
    EXPECT_EQ(items->add(certificate), securityStatus::duplicateItem);

    auto strangerKey = test::makeKey();
    auto stranger = certificate;
    stranger[kc::valueRef] = *CertificateFactory::makeSelfSignedCertificate("Y", strangerKey.get());
    EXPECT_EQ(items->add(stranger), securityStatus::parameterError) << "a certificate without its key is refused";

    // A second certificate of the same key: both form identities, in the order stored.
    auto second = certificate;
    second[kc::valueRef] = *CertificateFactory::makeSelfSignedCertificate("X2", created->privateKey.get());
    EXPECT_EQ(items->add(second), securityStatus::success);
    const kc::Attributes identities {{kc::itemClass, std::string(kc::classIdentity)},
                                     {kc::label, configuration.label},
                                     {kc::matchLimit, std::string(kc::matchLimitAll)}};
    EXPECT_EQ(items->copyMatching(identities).items.size(), 2u);

    const kc::Attributes certificates {{kc::itemClass, std::string(kc::classCertificate)}, {kc::label, configuration.label}};
    EXPECT_EQ(items->deleteItems(certificates), securityStatus::success);
    EXPECT_EQ(items->deleteItems(certificates), securityStatus::itemNotFound);
    EXPECT_EQ(items->copyMatching(identities).status, securityStatus::itemNotFound);
    const kc::Attributes key {{kc::itemClass, std::string(kc::classKey)}, {kc::applicationTag, configuration.applicationTag}};
    EXPECT_EQ(items->copyMatching(key).status, securityStatus::success) << "the key stays";
    EXPECT_FALSE(store().loadIdentity()->has_value());
}

} // namespace
} // namespace vc
