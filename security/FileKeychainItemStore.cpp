#include "security/FileKeychainItemStore.h"

#include "security/OpenSslHandles.h"
#include "security/SecurityError.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vc {

namespace {

constexpr const char* bundleSuffix = ".pem";
constexpr const char* labelLinePrefix = "Label: ";
constexpr std::size_t maximumBundleSize = 1 << 20;

struct Bundle {
    std::string label;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<std::shared_ptr<X509>> certificates;
};

std::optional<std::string> unhex(std::string_view text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

bool privateToUser(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// 0 when the folder exists, is ours and closed to others; ENOENT when it does not exist.
int checkFolder(const std::string& folder)
{
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    return privateToUser(status) ? 0 : EACCES;
}

int makeFolders(const std::string& folder)
{
    std::string path;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = folder.find('/', start);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return checkFolder(folder);
}

// Reads one bundle. ENOENT when it does not exist; EACCES when its owner or mode is not private.
int readBundle(const std::string& path, Bundle& bundle)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? EACCES : errno;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(status.st_mode) || !privateToUser(status)) {
        close(fd);
        return EACCES;
    }
    if (static_cast<std::size_t>(status.st_size) > maximumBundleSize) {
        close(fd);
        return EFBIG;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t count = read(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    close(fd);
    content.resize(done);

    if (content.starts_with(labelLinePrefix)) {
        const auto end = content.find('\n');
        bundle.label = unhex(std::string_view(content).substr(std::strlen(labelLinePrefix), end - std::strlen(labelLinePrefix)))
                           .value_or(std::string());
    }
    openssl::BioPtr keyBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    bundle.key = openssl::shareKey(openssl::KeyPtr(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)));
    openssl::BioPtr certificateBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    while (X509* certificate = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr))
        bundle.certificates.push_back(openssl::shareCertificate(openssl::CertificatePtr(certificate)));
    OPENSSL_cleanse(content.data(), content.size());
    ERR_clear_error(); // the end of the certificates is reported as an error
    return bundle.key ? 0 : EINVAL;
}

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t count = write(fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

int writeBundle(const std::string& folder, const std::string& path, const Bundle& bundle)
{
    if (const int error = makeFolders(folder))
        return error;
    openssl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return ENOMEM;
    const std::string labelLine = std::string(labelLinePrefix) + lowercaseHex(Bytes(bundle.label.begin(), bundle.label.end())) + "\n";
    BIO_write(bio.get(), labelLine.data(), static_cast<int>(labelLine.size()));
    if (PEM_write_bio_PrivateKey(bio.get(), bundle.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return EINVAL;
    for (const auto& certificate : bundle.certificates) {
        if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
            return EINVAL;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);

    // mkstemp creates the file 0600 and exclusively: the key is never readable by others,
    // not even for a moment before a chmod.
    std::string temporary = folder + "/.bundle-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    int error = writeAll(fd, data, static_cast<std::size_t>(size));
    if (!error && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temporary.c_str());
        return error;
    }
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return 0;
}

// Every readable bundle of the folder with its path; an error only when the folder cannot be
// used. A bundle that cannot be read is left out: it may be the other program's, which must not
// take this one's identity down with it (its own bundle is read strictly by the key lookup).
int readAllBundles(const std::string& folder, std::vector<std::pair<std::string, Bundle>>& bundles)
{
    if (const int error = checkFolder(folder))
        return error;
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return errno;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.starts_with(".") || !name.ends_with(bundleSuffix))
            continue;
        Bundle bundle;
        const std::string path = folder + "/" + name;
        if (readBundle(path, bundle) == 0)
            bundles.emplace_back(path, std::move(bundle));
    }
    closedir(directory);
    return 0;
}

bool samePublicKey(X509* certificate, EVP_PKEY* key)
{
    const EVP_PKEY* certificateKey = X509_get0_pubkey(certificate);
    const bool same = certificateKey && EVP_PKEY_eq(certificateKey, key) == 1;
    ERR_clear_error();
    return same;
}

bool isClass(const keychain::Attributes& attributes, const char* itemClass)
{
    return keychain::stringAttribute(attributes, keychain::itemClass) == std::string(itemClass);
}

std::int32_t statusOf(int error)
{
    if (error == ENOENT)
        return securityStatus::itemNotFound;
    return error;
}

} // namespace

FileKeychainItemStore::FileKeychainItemStore(std::string folder) : m_folder(std::move(folder))
{
    while (m_folder.size() > 1 && m_folder.ends_with('/'))
        m_folder.pop_back();
}

std::string FileKeychainItemStore::bundlePath(const Bytes& applicationTag) const
{
    return m_folder + "/" + lowercaseHex(applicationTag) + bundleSuffix;
}

KeychainItemStore::Match FileKeychainItemStore::copyMatching(const keychain::Attributes& query)
{
    const bool one = keychain::stringAttribute(query, keychain::matchLimit) != std::string(keychain::matchLimitAll);
    if (isClass(query, keychain::classKey)) {
        const auto tag = keychain::bytesAttribute(query, keychain::applicationTag);
        if (!tag)
            return {securityStatus::parameterError, {}};
        if (const int error = checkFolder(m_folder))
            return {statusOf(error), {}};
        Bundle bundle;
        if (const int error = readBundle(bundlePath(*tag), bundle))
            return {statusOf(error), {}};
        // Only elliptic-curve keys are of the queried type; other keys are not found.
        if (!EVP_PKEY_is_a(bundle.key.get(), "EC"))
            return {securityStatus::itemNotFound, {}};
        return {securityStatus::success, {bundle.key}};
    }
    if (isClass(query, keychain::classIdentity)) {
        const auto label = keychain::stringAttribute(query, keychain::label);
        std::vector<std::pair<std::string, Bundle>> bundles;
        if (const int error = readAllBundles(m_folder, bundles))
            return {statusOf(error), {}};
        Match match;
        for (const auto& [path, bundle] : bundles) {
            if (label && bundle.label != *label)
                continue;
            for (const auto& certificate : bundle.certificates) {
                if (samePublicKey(certificate.get(), bundle.key.get()))
                    match.items.push_back(PlatformIdentity {bundle.key, certificate});
            }
        }
        if (match.items.empty())
            return {securityStatus::itemNotFound, {}};
        if (one)
            match.items.resize(1);
        return match;
    }
    return {securityStatus::parameterError, {}};
}

std::int32_t FileKeychainItemStore::add(const keychain::Attributes& attributes)
{
    const auto der = keychain::bytesAttribute(attributes, keychain::valueRef);
    const auto label = keychain::stringAttribute(attributes, keychain::label);
    if (!isClass(attributes, keychain::classCertificate) || !der || !label)
        return securityStatus::parameterError;
    const unsigned char* cursor = der->data();
    openssl::CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
    if (!certificate) {
        ERR_clear_error();
        return securityStatus::parameterError;
    }
    std::vector<std::pair<std::string, Bundle>> bundles;
    if (const int error = readAllBundles(m_folder, bundles))
        return statusOf(error);
    for (auto& [path, bundle] : bundles) {
        if (bundle.label != *label)
            continue;
        for (const auto& stored : bundle.certificates) {
            if (X509_cmp(stored.get(), certificate.get()) == 0)
                return securityStatus::duplicateItem;
        }
        // A certificate lives in the bundle of the key it belongs to under its label.
        if (!samePublicKey(certificate.get(), bundle.key.get()))
            continue;
        bundle.certificates.push_back(openssl::shareCertificate(std::move(certificate)));
        return writeBundle(m_folder, path, bundle);
    }
    // Without its key a certificate could never form an identity here.
    return securityStatus::parameterError;
}

std::int32_t FileKeychainItemStore::deleteItems(const keychain::Attributes& query)
{
    if (isClass(query, keychain::classKey)) {
        const auto tag = keychain::bytesAttribute(query, keychain::applicationTag);
        if (!tag)
            return securityStatus::parameterError;
        if (const int error = checkFolder(m_folder))
            return statusOf(error);
        // The key takes its certificates with it: they are worthless without it.
        if (unlink(bundlePath(*tag).c_str()) != 0)
            return statusOf(errno);
        return securityStatus::success;
    }
    if (isClass(query, keychain::classCertificate)) {
        const auto label = keychain::stringAttribute(query, keychain::label);
        std::vector<std::pair<std::string, Bundle>> bundles;
        if (const int error = readAllBundles(m_folder, bundles))
            return statusOf(error);
        bool deleted = false;
        for (auto& [path, bundle] : bundles) {
            if ((label && bundle.label != *label) || bundle.certificates.empty())
                continue;
            bundle.certificates.clear();
            if (const int error = writeBundle(m_folder, path, bundle))
                return error;
            deleted = true;
        }
        return deleted ? securityStatus::success : securityStatus::itemNotFound;
    }
    return securityStatus::parameterError;
}

KeychainItemStore::GeneratedKey FileKeychainItemStore::createRandomKey(const keychain::Attributes& parameters,
                                                                        const keychain::Attributes& privateKeyAttributes)
{
    const auto bits = keychain::integerAttribute(parameters, keychain::keySizeInBits).value_or(256);
    const char* curve = bits == 256 ? "P-256" : bits == 384 ? "P-384" : bits == 521 ? "P-521" : nullptr;
    if (keychain::stringAttribute(parameters, keychain::keyType) != std::string(keychain::keyTypeECSECPrimeRandom) || !curve)
        return {nullptr, securityStatus::parameterError, std::string("unsupported key parameters")};
    openssl::KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    if (!key)
        return {nullptr, securityStatus::parameterError, openssl::lastErrorText()};
    auto shared = openssl::shareKey(std::move(key));
    if (keychain::boolAttribute(privateKeyAttributes, keychain::isPermanent)) {
        const auto tag = keychain::bytesAttribute(privateKeyAttributes, keychain::applicationTag);
        if (!tag)
            return {nullptr, securityStatus::parameterError, std::string("no application tag")};
        Bundle bundle;
        bundle.label = keychain::stringAttribute(privateKeyAttributes, keychain::label).value_or(std::string());
        bundle.key = shared;
        if (const int error = writeBundle(m_folder, bundlePath(*tag), bundle))
            return {nullptr, error, securityStatusMessage(error).value_or("cannot store the key")};
    }
    return {shared, 0, std::nullopt};
}

} // namespace vc
