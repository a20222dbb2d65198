/*
 * Writes and reads trust-store files through the real store and can block their replacement for a
 * while. Pinning and reading back open a store of their own on the role's file, so they share
 * nothing with a model under test except the file itself. ReadOnlyFile changes modes or the
 * immutable flag when it is built and puts them back when it is destroyed.
 */
#include "tests/app/trust/TrustedDevicesTestSupport.h"

#include "support/identity/SecureTransferFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vc::test {

namespace {

bool setImmutable(const QString& path, bool immutable, QString* why)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The flags are read first and written back with one bit changed, so the file's other flags
    // survive.
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Reads errno before close() can overwrite it.
    if (!done)
        *why = QStringLiteral("cannot make %1 immutable: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    close(fd);
    return done;
}

} // namespace

Fingerprint fingerprintOf(std::uint8_t byte)
{
    std::array<std::uint8_t, Fingerprint::byteCount> raw;
    raw.fill(byte);
    return *Fingerprint::fromRawValue(raw);
}

Timestamp at(const char* rfc3339)
{
    // The text must be a valid date: the parsed result is used without a check.
    return *parseTrustStoreDate(rfc3339);
}

void TrustFiles::pin(TrustRole role, const std::string& identifier, const std::string& name, Timestamp seen,
                     std::uint8_t fingerprintByte)
{
    auto backend = std::make_shared<JSONFileTrustStoreBackend>(path(role).toStdString());
    // The store takes its time from this clock, so the peer is recorded as seen at the given
    // moment.
    TrustStore store(backend, [seen] { return seen; });
    if (!store.record(identifier, fingerprintOf(fingerprintByte), name, role))
        std::abort();
}

QString TrustFiles::path(TrustRole role) const
{
    return SecureTransferFiles::trustStorePath(role);
}

std::vector<std::string> TrustFiles::storedIdentifiers(TrustRole role) const
{
    std::vector<std::string> identifiers;
    TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(path(role).toStdString()), [] { return Timestamp(); });
    for (const TrustedPeer& peer : store.peers(role))
        identifiers.push_back(peer.identifier);
    return identifiers;
}

ReadOnlyFile::ReadOnlyFile(const QString& path) : m_path(path), m_folder(QFileInfo(path).absolutePath())
{
    // The store replaces the file by a rename in its folder, so a read-only mode on the file alone
    // would not stop it: the folder is made read-only too, and for root the file immutable.
    chmod(QFile::encodeName(m_path).constData(), 0400);
    // Root passes mode checks, but a rename cannot replace an immutable file even for root.
    if (geteuid() == 0) {
        m_immutable = setImmutable(m_path, true, &m_why);
        m_ok = m_immutable;
    } else {
        // A rename needs write permission on the folder; 0500 still allows listing and reading.
        m_ok = chmod(QFile::encodeName(m_folder).constData(), 0500) == 0;
        if (!m_ok)
            m_why = QString::fromLocal8Bit(std::strerror(errno));
    }
}

ReadOnlyFile::~ReadOnlyFile()
{
    QString ignored;
    // The flag has to go first, since the mode of an immutable file cannot be changed.
    if (m_immutable)
        setImmutable(m_path, false, &ignored);
    chmod(QFile::encodeName(m_folder).constData(), 0700);
    chmod(QFile::encodeName(m_path).constData(), 0600);
}

} // namespace vc::test
