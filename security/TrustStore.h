#pragma once

#include "security/Fingerprint.h"
#include "security/Result.h"
#include "security/TrustStoreBackend.h"
#include "security/TrustStoreDocument.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vc {

// Why a change of the trust store was not made. The stored document and the store's contents
// are then exactly as before.
struct TrustStoreError {
    enum class Kind {
        Unreadable, // the stored document could not be read, so nothing may overwrite it
        Encoding,   // the contents cannot be written as a document
        Storage,    // the backend failed to set aside, lock or save
    };
    Kind kind;
    std::string description;
    int code = 0;
    bool operator==(const TrustStoreError&) const = default;
};

// Pins each peer's key on first use and reports a peer that later presents another key.
// Every change is written through the backend before it becomes visible.
class TrustStore final {
public:
    class RecordResult {
    public:
        enum class Kind { Mismatch, PinnedNew, Matched };
        static RecordResult mismatch(const Fingerprint& pinned) { return RecordResult(Kind::Mismatch, pinned); }
        static RecordResult pinnedNew() { return RecordResult(Kind::PinnedNew, std::nullopt); }
        static RecordResult matched() { return RecordResult(Kind::Matched, std::nullopt); }

        Kind kind() const { return m_kind; }
        // The fingerprint pinned for the identifier (not the presented one); Mismatch only.
        const std::optional<Fingerprint>& pinned() const { return m_pinned; }
        bool operator==(const RecordResult&) const = default;

    private:
        RecordResult(Kind kind, std::optional<Fingerprint> pinned) : m_kind(kind), m_pinned(pinned) { }
        Kind m_kind;
        std::optional<Fingerprint> m_pinned;
    };

    // What was wrong with the stored document when the store read it, for the caller's log.
    struct LoadProblem {
        enum class Kind { Unreadable, Undecodable };
        Kind kind;
        std::string description;
    };

    using Clock = std::function<Timestamp()>;

    static constexpr double defaultPruneAge = 63115200.0; // 730.5 days

    // Reads the document once. A missing document is an empty store; a document that cannot be
    // read leaves the store empty and refuses every change, so the pins are never overwritten;
    // one that does not decode is set aside before the first write.
    TrustStore(std::shared_ptr<TrustStoreBackend> backend, Clock now);
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    std::optional<TrustedPeer> peer(const std::string& identifier, TrustRole role) const;
    std::optional<Fingerprint> pinnedFingerprint(const std::string& identifier, TrustRole role) const;
    // Most recently seen first.
    std::vector<TrustedPeer> peers(TrustRole role) const;

    Result<RecordResult, TrustStoreError> record(const std::string& identifier, const Fingerprint& fingerprint,
                                                 const std::string& displayName, TrustRole role);
    // Whether a peer was removed.
    Result<bool, TrustStoreError> forget(const std::string& identifier, TrustRole role);
    // From both roles.
    Result<void, TrustStoreError> forget(const std::string& identifier);
    // Removes the peers last seen before now minus the age; receivers first.
    Result<std::vector<TrustedPeer>, TrustStoreError> prune(double olderThanSeconds);

    std::optional<LoadProblem> loadProblem() const;
    // Where an undecodable document was moved before this store wrote over its place.
    std::optional<std::string> setAsideLocation() const;

private:
    // Answers whether the copy is to be written; a change that leaves nothing to record (a key
    // mismatch) writes nothing.
    using Change = std::function<bool(TrustStoreContents& copy)>;
    Result<void, TrustStoreError> commit(const Change& change);

    std::shared_ptr<TrustStoreBackend> m_backend;
    Clock m_now;
    mutable std::mutex m_lock;
    TrustStoreContents m_contents;
    std::optional<LoadProblem> m_loadProblem;
    std::optional<TrustStoreBackendError> m_unreadable;
    bool m_needsSetAside = false;
    std::optional<std::string> m_setAsideLocation;
};

} // namespace vc
