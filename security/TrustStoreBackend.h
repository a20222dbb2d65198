#pragma once

#include "security/Bytes.h"
#include "security/Result.h"
#include "security/TrustStoreDocument.h"

#include <memory>
#include <optional>
#include <string>

namespace vc {

class KeyValueStore;

// A storage failure: the errno (0 when there is none) and a text that names the file.
struct TrustStoreBackendError {
    int code = 0;
    std::string description;
    bool operator==(const TrustStoreBackendError&) const = default;
};

// Held while a store reads, changes and writes its document; released by destruction.
class TrustStoreUpdateLock {
public:
    virtual ~TrustStoreUpdateLock() = default;
};

// Where a trust store keeps its document: opaque bytes.
class TrustStoreBackend {
public:
    virtual ~TrustStoreBackend() = default;

    // The stored bytes, none when nothing is stored, an error when they cannot be read.
    virtual Result<std::optional<Bytes>, TrustStoreBackendError> load() = 0;
    virtual Result<void, TrustStoreBackendError> save(const Bytes& bytes) = 0;

    // Keeps a document that does not decode where no later save overwrites it, named with the
    // time given; answers where it went (none when there was nothing to keep).
    virtual Result<std::optional<std::string>, TrustStoreBackendError> setAside(Timestamp now);

    // A backend that other processes share answers a lock for one read-modify-write, after
    // which the store reads the document afresh; null for a backend nobody else writes.
    virtual Result<std::unique_ptr<TrustStoreUpdateLock>, TrustStoreBackendError> beginUpdate();
};

// The name suffix a set-aside document gets: ".corrupt-" and the UTC time as yyyyMMddTHHmmssZ.
std::string corruptSuffix(Timestamp now);

// Moves a file that does not decode to its name with corruptSuffix(now) appended, and "-1", "-2"
// and so on when that name is taken: it never replaces a file. Answers where the file went, none
// when it does not exist, or the errno.
Result<std::optional<std::string>, int> setFileAside(const std::string& path, Timestamp now);

// The document in user defaults, as a data value.
class UserDefaultsTrustStoreBackend final : public TrustStoreBackend {
public:
    static constexpr const char* defaultKey = "VellumcastSecurity.trustStore";

    explicit UserDefaultsTrustStoreBackend(std::shared_ptr<KeyValueStore> defaults, std::string key = defaultKey);

    Result<std::optional<Bytes>, TrustStoreBackendError> load() override;
    Result<void, TrustStoreBackendError> save(const Bytes& bytes) override;
    // Copies the value to the key with the suffix appended.
    Result<std::optional<std::string>, TrustStoreBackendError> setAside(Timestamp now) override;

private:
    std::shared_ptr<KeyValueStore> m_defaults;
    std::string m_key;
};

// The document in a file of its own. Writes go to a temporary file renamed over the old one;
// updates hold an advisory lock on "<file>.lock", so the two programs never lose each other's change.
class JSONFileTrustStoreBackend final : public TrustStoreBackend {
public:
    static constexpr const char* defaultFileName = "TrustedDevices.json";

    explicit JSONFileTrustStoreBackend(std::string filePath);
    // "TrustedDevices.json" in the named folder of the user's data folder ($XDG_DATA_HOME, else
    // ~/.local/share, created when missing); an error when there is no such folder.
    static Result<std::unique_ptr<JSONFileTrustStoreBackend>, TrustStoreBackendError>
    inDirectory(const std::string& directoryName);

    const std::string& filePath() const { return m_filePath; }

    // A missing file is nothing stored; every other failure is an error.
    Result<std::optional<Bytes>, TrustStoreBackendError> load() override;
    // Creates the containing folders (0700) and replaces the file (0600) atomically.
    Result<void, TrustStoreBackendError> save(const Bytes& bytes) override;
    // Renames the file to "<name>.corrupt-<stamp>" beside it, never over another file.
    Result<std::optional<std::string>, TrustStoreBackendError> setAside(Timestamp now) override;
    Result<std::unique_ptr<TrustStoreUpdateLock>, TrustStoreBackendError> beginUpdate() override;

private:
    std::string m_filePath;
};

// The document in memory.
class InMemoryTrustStoreBackend final : public TrustStoreBackend {
public:
    explicit InMemoryTrustStoreBackend(std::optional<Bytes> data = std::nullopt) : m_data(std::move(data)) { }

    Result<std::optional<Bytes>, TrustStoreBackendError> load() override { return m_data; }
    Result<void, TrustStoreBackendError> save(const Bytes& bytes) override
    {
        m_data = bytes;
        return {};
    }

    const std::optional<Bytes>& data() const { return m_data; }
    void setData(std::optional<Bytes> data) { m_data = std::move(data); }

private:
    std::optional<Bytes> m_data;
};

} // namespace vc
