#pragma once

#include "TestEnvironment.h"
#include "security/TrustStore.h"

#include <QString>

#include <string>

namespace vc::test {

// A fingerprint whose 32 bytes are all the given one.
Fingerprint fingerprintOf(std::uint8_t byte);
Timestamp at(const char* rfc3339);

// A private home whose trust-store files the test fills through the real store, as the two
// programs do.
class TrustFiles {
public:
    // Pins the peer in its role's file, first and last seen at the time given.
    void pin(TrustRole role, const std::string& identifier, const std::string& name, Timestamp seen,
             std::uint8_t fingerprintByte = 0xBA);
    QString path(TrustRole role) const;
    // The identifiers the role's file holds now, read back from the file.
    std::vector<std::string> storedIdentifiers(TrustRole role) const;

private:
    PrivateHome m_home;
};

// Makes a file impossible to replace for as long as it lives, also for root (who ignores modes):
// the file is made immutable, which needs a file system that knows the flag. ok() tells whether
// it took.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return m_ok; }
    QString why() const { return m_why; }

private:
    QString m_path;
    QString m_folder;
    bool m_immutable = false;
    bool m_ok = false;
    QString m_why;
};

} // namespace vc::test
