/*
 * Keeps private keys and their certificates as PEM files in one private folder, one file per
 * application tag, each with a label line, the key in the clear and any number of certificates.
 * Lookups by tag go straight to the file that the tag names; lookups by label or certificate read
 * the whole folder and compare. Changes read a bundle, alter it in memory and replace the file as
 * a whole through a temporary one. Nothing is cached between calls, so the folder is the only
 * shared state. Owner and mode of folder and files are checked before a key is read, because file
 * permissions are all that protects it.
 */
#include "security/FileKeychainItemStore.h"

#include "security/OpenSslHandles.h"
#include "security/SecurityError.h"
#include "security/TrustStoreBackend.h"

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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vc {

namespace {

constexpr const char* bundleSuffix = ".pem";
// This line stands before the first PEM block, where PEM readers skip it as plain text.
constexpr const char* labelLinePrefix = "Label: ";
// 1 MiB; it bounds the memory that readBundle allocates for a file.
constexpr std::size_t maximumBundleSize = 1 << 20;
constexpr const char* unparsableKey = "holds no private key that parses";

// One file's content in memory. The key is set in every bundle that readBundle returns; the label
// may be empty and the certificates may be none.
struct Bundle {
    std::string label;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<std::shared_ptr<X509>> certificates;
};

// Reverses lowercaseHex, so uppercase digits are refused like any other foreign character. For
// "4a" the nibbles are 4 and 10, giving 4 * 16 + 10 = 74, the letter J. The empty text gives empty
// bytes.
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

// What makes a file or folder unfit to hold a key in the clear, as ssh judges its own keys.
std::optional<std::string> privacyProblem(const struct stat& status)
{
    if (status.st_uid != geteuid())
        return "owned by uid " + std::to_string(status.st_uid) + ", not by this user (uid " + std::to_string(geteuid()) + ")";
    // Any permission bit for group or others counts: 0640 & 077 leaves 040 and is refused, 0600 &
    // 077 leaves 0 and passes.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("open to group or others (mode ") + mode + ")";
    }
    return std::nullopt;
}

// The status carries an errno value or a securityStatus code, and callers decide by it:
// findPrivateKey singles out EINVAL.
KeychainItemError fileError(int error, const std::string& path, const std::string& what)
{
    return {error, path + ": " + what};
}

enum class Presence { Present, Missing };

// Present when the folder exists, is ours and closed to others.
Result<Presence, KeychainItemError> checkFolder(const std::string& folder)
{
    // lstat looks at the link itself; stat would follow it, and the symbolic link test below could
    // never be true.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        return fileError(errno, folder, "cannot be examined");
    }
    if (S_ISLNK(status.st_mode))
        return fileError(ENOTDIR, folder, "a symbolic link, not a folder");
    if (!S_ISDIR(status.st_mode))
        return fileError(ENOTDIR, folder, "not a folder");
    if (const auto problem = privacyProblem(status))
        return fileError(EACCES, folder, *problem);
    return Presence::Present;
}

// Creates each missing level from the top down. For "/a/b" the first slash gives an empty path,
// which is skipped, then "/a" and "/a/b" are made, each with mode 0700.
Result<void, KeychainItemError> makeFolders(const std::string& folder)
{
    std::string path;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = folder.find('/', start);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return fileError(errno, path, "cannot create the folder");
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // EEXIST was accepted above even if the name belongs to a file or to a folder open to others,
    // so the final folder is judged here. The levels above it are not judged.
    const auto checked = checkFolder(folder);
    if (!checked)
        return checked.error();
    if (*checked == Presence::Missing)
        return fileError(ENOENT, folder, "missing after it was created");
    return {};
}

// One bundle; none when it does not exist. A bundle whose owner or mode is not private, or that
// holds no key that parses, is an error.
Result<std::optional<Bundle>, KeychainItemError> readBundle(const std::string& path)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<Bundle>();
        if (errno == ELOOP)
            return fileError(EACCES, path, "a symbolic link, not a file");
        return fileError(errno, path, "cannot be opened");
    }
    // The checks use the open descriptor, not the path, so they judge the very file that is read
    // below even if the name is replaced meanwhile.
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        return fileError(error, path, "cannot be examined");
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return fileError(EACCES, path, "not a regular file");
    }
    if (const auto problem = privacyProblem(status)) {
        close(fd);
        return fileError(EACCES, path, *problem);
    }
    if (static_cast<std::size_t>(status.st_size) > maximumBundleSize) {
        close(fd);
        return fileError(EFBIG, path, "larger than an identity bundle can be");
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    int readError = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it is
    // repeated until the size from fstat is reached. A return of 0 means the file has become
    // shorter; the resize below then cuts off the unread rest.
    while (done < content.size()) {
        const ssize_t count = read(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readError = errno;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    close(fd);
    if (readError) {
        // The buffer may already hold part of the key, so it is wiped before it is released.
        OPENSSL_cleanse(content.data(), content.size());
        return fileError(readError, path, "cannot be read");
    }
    content.resize(done);

    Bundle bundle;
    // A label that is not valid hex becomes the empty label instead of an error, so the key stays
    // usable and addCertificate can label the bundle anew. If the line has no end, substr clips
    // the length to the rest of the content.
    if (content.starts_with(labelLinePrefix)) {
        const auto end = content.find('\n');
        bundle.label = unhex(std::string_view(content).substr(std::strlen(labelLinePrefix), end - std::strlen(labelLinePrefix)))
                           .value_or(std::string());
    }
    openssl::BioPtr keyBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    bundle.key = openssl::shareKey(openssl::KeyPtr(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)));
    // A second reader starts again from the beginning: the first has moved past the key and would
    // miss certificates that stand before it.
    openssl::BioPtr certificateBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    while (X509* certificate = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr))
        bundle.certificates.push_back(openssl::shareCertificate(openssl::CertificatePtr(certificate)));
    // The parsed objects hold their own copies, so the PEM text of the key can be wiped now.
    OPENSSL_cleanse(content.data(), content.size());
    ERR_clear_error(); // the end of the certificates is reported as an error
    // EINVAL marks a file that could be read but holds no usable key, and findPrivateKey sets a
    // file aside only for that status.
    if (!bundle.key)
        return fileError(EINVAL, path, unparsableKey);
    return std::optional<Bundle>(std::move(bundle));
}

// Returns 0 or the errno of the failed write. A short write moves the pointer on and continues
// with the rest.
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

// Writes the complete bundle to a temporary file and renames it over the path, so a reader sees
// either the old bundle or the new one, never half of one. Callers that change a bundle must pass
// all of it, since nothing of the old file is kept.
Result<void, KeychainItemError> writeBundle(const std::string& folder, const std::string& path, const Bundle& bundle)
{
    if (auto made = makeFolders(folder); !made)
        return made;
    // A secure memory BIO, because the encoded text contains the unencrypted key.
    openssl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return fileError(ENOMEM, path, "no memory to encode the bundle");
    const std::string labelLine = std::string(labelLinePrefix) + lowercaseHex(Bytes(bundle.label.begin(), bundle.label.end())) + "\n";
    BIO_write(bio.get(), labelLine.data(), static_cast<int>(labelLine.size()));
    // No cipher and no passphrase are given, so the key is written in the clear and relies on the
    // modes of file and folder.
    if (PEM_write_bio_PrivateKey(bio.get(), bundle.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return fileError(EINVAL, path, "the private key cannot be encoded");
    }
    for (const auto& certificate : bundle.certificates) {
        if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
            ERR_clear_error();
            return fileError(EINVAL, path, "a certificate cannot be encoded");
        }
    }
    char* data = nullptr;
    // The data still belongs to the BIO, which must therefore live until writeAll is done.
    const long size = BIO_get_mem_data(bio.get(), &data);

    // mkstemp creates the file 0600 and exclusively: the key is never readable by others,
    // not even for a moment before a chmod.
    std::string temporary = folder + "/.bundle-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fileError(errno, folder, "cannot create a file in it");
    int error = writeAll(fd, data, static_cast<std::size_t>(size));
    const char* failedStep = "cannot be written";
    // The content must reach the disk before the rename does; otherwise a power failure could
    // leave the final name on an empty or partial file.
    if (!error && fsync(fd) != 0)
        error = errno;
    // The descriptor is closed in any case, but its error counts only when no earlier one is to be
    // reported.
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        failedStep = "cannot be replaced";
    }
    if (error) {
        // The rename did not happen, so the bundle at the path is still the previous one.
        unlink(temporary.c_str());
        return fileError(error, path, failedStep);
    }
    // Syncing the folder makes the rename itself last through a power failure. The new bundle is
    // already in place by now, so a failure here is not reported.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

using PathAndBundle = std::pair<std::string, Bundle>;

// Every readable bundle of the folder with its path; an error only when the folder cannot be
// used. A bundle that cannot be read is left out: it may be the other program's, which must not
// take this one's identity down with it (its own bundle is read strictly by the key lookup).
Result<std::vector<PathAndBundle>, KeychainItemError> readAllBundles(const std::string& folder)
{
    const auto checked = checkFolder(folder);
    if (!checked)
        return checked.error();
    std::vector<PathAndBundle> bundles;
    // A folder that does not exist yet is simply an empty store.
    if (*checked == Presence::Missing)
        return bundles;
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return fileError(errno, folder, "cannot be listed");
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // Leaves out "." and "..", hidden files such as the temporary ones of writeBundle, and
        // names without the bundle suffix.
        if (name.starts_with(".") || !name.ends_with(bundleSuffix))
            continue;
        const std::string path = folder + "/" + name;
        if (auto bundle = readBundle(path); bundle && bundle->has_value())
            bundles.emplace_back(path, std::move(**bundle));
    }
    closedir(directory);
    return bundles;
}

bool samePublicKey(X509* certificate, EVP_PKEY* key)
{
    // The certificate keeps ownership of this key. EVP_PKEY_eq gives 1 only for equal keys; 0 and
    // negative values, such as for different key types, all count as not the same.
    const EVP_PKEY* certificateKey = X509_get0_pubkey(certificate);
    const bool same = certificateKey && EVP_PKEY_eq(certificateKey, key) == 1;
    ERR_clear_error();
    return same;
}

} // namespace

FileKeychainItemStore::FileKeychainItemStore(std::string folder) : m_folder(std::move(folder))
{
    // Without trailing slashes the joined paths have a single separator, and lstat does not follow
    // a link named "folder/". The root "/" keeps its only character.
    while (m_folder.size() > 1 && m_folder.ends_with('/'))
        m_folder.pop_back();
}

std::string FileKeychainItemStore::bundlePath(const Bytes& applicationTag) const
{
    // Hex makes a plain file name of any tag: the bytes 61 2F become "612f.pem", so a slash in a
    // tag cannot lead into another folder.
    return m_folder + "/" + lowercaseHex(applicationTag) + bundleSuffix;
}

// A null key without an error means that none is stored, which callers must tell apart from a
// store that could not be read.
Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> FileKeychainItemStore::findPrivateKey(const Bytes& applicationTag)
{
    const auto checked = checkFolder(m_folder);
    if (!checked)
        return checked.error();
    if (*checked == Presence::Missing)
        return std::shared_ptr<EVP_PKEY>();
    const std::string path = bundlePath(applicationTag);
    auto bundle = readBundle(path);
    if (!bundle && bundle.error().status == EINVAL) {
        // Nothing can repair a key that no longer parses, but it may be all that is left of the
        // identity peers have pinned: keep it for a person to look at, and report it, so that
        // only the next run makes a new key, knowingly.
        KeychainItemError error = std::move(bundle).error();
        // Three outcomes are possible: the new path, none, or an error. Whichever it is, the
        // caller gets the parse error, with the outcome added to its detail for the first and the
        // last.
        const auto aside = setFileAside(path, std::chrono::system_clock::now());
        if (aside && aside->has_value())
            error.detail += "; kept aside as " + **aside;
        else if (!aside)
            error.detail += "; it could not be kept aside (" + securityStatusMessage(aside.error()).value_or("unknown") + ")";
        return error;
    }
    if (!bundle)
        return std::move(bundle).error();
    // Only elliptic-curve keys are of the type looked for; other keys are not found.
    if (!bundle->has_value() || !EVP_PKEY_is_a((*bundle)->key.get(), "EC"))
        return std::shared_ptr<EVP_PKEY>();
    return (*bundle)->key;
}

Result<std::vector<PlatformIdentity>, KeychainItemError> FileKeychainItemStore::findIdentities(const std::string& label)
{
    const auto bundles = readAllBundles(m_folder);
    if (!bundles)
        return bundles.error();
    std::vector<PlatformIdentity> identities;
    for (const auto& [path, bundle] : *bundles) {
        if (bundle.label != label)
            continue;
        // A certificate counts only if it belongs to the key beside it. A bundle with two matching
        // certificates yields two identities that share one key, and a key without certificates
        // yields none.
        for (const auto& certificate : bundle.certificates) {
            if (samePublicKey(certificate.get(), bundle.key.get()))
                identities.push_back(PlatformIdentity {bundle.key, certificate});
        }
    }
    return identities;
}

Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> FileKeychainItemStore::createPrivateKey(const Bytes& applicationTag,
                                                                                           const std::string& label)
{
    openssl::KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        return KeychainItemError {securityStatus::parameterError, "no P-256 key could be generated: " + openssl::lastErrorText()};
    // The new bundle holds no certificate yet, so findIdentities does not see the key until
    // addCertificate has added one. A bundle already stored under the same tag is replaced
    // together with its certificates.
    Bundle bundle;
    bundle.label = label;
    bundle.key = openssl::shareKey(std::move(key));
    if (auto written = writeBundle(m_folder, bundlePath(applicationTag), bundle); !written)
        return std::move(written).error();
    return bundle.key;
}

// Adding happens in two passes over the same snapshot of the folder: first a search for an equal
// certificate under the label, then one for the bundle whose key it certifies. The key must
// therefore have been stored before its certificate.
Result<KeychainItemStore::Added, KeychainItemError> FileKeychainItemStore::addCertificate(const std::string& label,
                                                                                        const Bytes& der)
{
    const unsigned char* cursor = der.data();
    openssl::CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) {
        ERR_clear_error();
        return KeychainItemError {securityStatus::parameterError, "the certificate does not parse"};
    }
    auto bundles = readAllBundles(m_folder);
    if (!bundles)
        return std::move(bundles).error();
    for (auto& [path, bundle] : *bundles) {
        if (bundle.label != label)
            continue;
        // Adding the same certificate twice writes nothing, and the caller learns that it was
        // there already.
        for (const auto& stored : bundle.certificates) {
            if (X509_cmp(stored.get(), certificate.get()) == 0)
                return Added::AlreadyStored;
        }
    }
    // A certificate lives in the bundle of the key it belongs to, under the bundle's label. A
    // bundle whose label was lost (a damaged label line) takes this one, with it the certificate.
    for (auto& [path, bundle] : *bundles) {
        if (!samePublicKey(certificate.get(), bundle.key.get()) || (bundle.label != label && !bundle.label.empty()))
            continue;
        // Only a bundle with a lost label gets here. Its old certificates would otherwise turn up
        // under the new label as further identities of the same key.
        if (bundle.label != label)
            bundle.certificates.clear();
        bundle.label = label;
        // The certificate is moved away here, which is sound only because both ways out below
        // leave the loop at once.
        bundle.certificates.push_back(openssl::shareCertificate(std::move(certificate)));
        if (auto written = writeBundle(m_folder, path, bundle); !written)
            return std::move(written).error();
        return Added::Stored;
    }
    // Without its key a certificate could never form an identity here.
    return fileError(securityStatus::parameterError, m_folder, "no private key of the certificate is stored under its label");
}

Result<KeychainItemStore::Deleted, KeychainItemError> FileKeychainItemStore::deletePrivateKeys(const Bytes& applicationTag)
{
    const auto checked = checkFolder(m_folder);
    if (!checked)
        return checked.error();
    if (*checked == Presence::Missing)
        return Deleted::Nothing;
    // The key takes its certificates with it: they are worthless without it.
    const std::string path = bundlePath(applicationTag);
    // The file is removed by name without being read, so a damaged bundle can be deleted too. One
    // that is already gone counts as nothing deleted, not as an error.
    if (unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return Deleted::Nothing;
        return fileError(errno, path, "cannot be removed");
    }
    return Deleted::Some;
}

// Takes the certificates out of every bundle with this label but leaves the keys and labels, so a
// new certificate for the same key can be added later.
Result<KeychainItemStore::Deleted, KeychainItemError> FileKeychainItemStore::deleteCertificates(const std::string& label)
{
    auto bundles = readAllBundles(m_folder);
    if (!bundles)
        return std::move(bundles).error();
    bool deleted = false;
    for (auto& [path, bundle] : *bundles) {
        // Bundles without certificates are not rewritten, so the answer is Some only when a
        // certificate was really removed.
        if (bundle.label != label || bundle.certificates.empty())
            continue;
        bundle.certificates.clear();
        // An error ends the loop here; bundles rewritten before it stay without their
        // certificates.
        if (auto written = writeBundle(m_folder, path, bundle); !written)
            return std::move(written).error();
        deleted = true;
    }
    return deleted ? Deleted::Some : Deleted::Nothing;
}

} // namespace vc
