/*
 * Keeps the pinned peers of each role in memory and writes changes through a backend. The
 * constructor loads the document once; reads are then answered from memory under m_lock. Each
 * change goes through commit(), which edits a copy, encodes it, saves it and only then replaces
 * the contents in memory. A document that cannot be read blocks changes, while one that was read
 * but not decoded is set aside before the new one is saved.
 */
#include "security/TrustStore.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

// What a store makes of the backend's answer.
struct ReadDocument {
    // Empty when nothing was stored and when either problem below is set.
    TrustStoreContents contents;
    std::optional<TrustStoreBackendError> unreadable;
    std::optional<std::string> undecodable;
};

ReadDocument readDocument(Result<std::optional<Bytes>, TrustStoreBackendError> loaded)
{
    ReadDocument read;
    if (!loaded) {
        read.unreadable = loaded.error();
        return read;
    }
    // No document yet is a normal start with empty contents, not a problem.
    if (!loaded->has_value())
        return read;
    auto decoded = decodeTrustStoreDocument(**loaded);
    if (!decoded)
        read.undecodable = decoded.error();
    else
        read.contents = std::move(decoded).value();
    return read;
}

TrustStoreError unreadableError(const TrustStoreBackendError& error)
{
    return {TrustStoreError::Kind::Unreadable, error.description, error.code};
}

TrustStoreError storageError(const TrustStoreBackendError& error)
{
    return {TrustStoreError::Kind::Storage, error.description, error.code};
}

// Now minus the age, saturated at the ends of the clock's range (it counts nanoseconds, so an
// age of a few centuries would overflow); not a number prunes nothing.
Timestamp cutOffBefore(Timestamp now, double ageSeconds)
{
    using Ticks = Timestamp::duration;
    // 9.0e9 seconds are 9.0e18 nanoseconds, just under the 64-bit maximum of about 9.22e18, so the
    // cast below cannot overflow.
    constexpr double limit = 9.0e9;
    if (std::isnan(ageSeconds) || ageSeconds >= limit)
        return Timestamp::min();
    if (ageSeconds <= -limit)
        return Timestamp::max();
    const Ticks age = std::chrono::duration_cast<Ticks>(std::chrono::duration<double>(ageSeconds));
    Ticks::rep result = 0;
    // The subtraction can still overflow: with now at 1.7e18 and an age of -8.9e18 the result
    // would be 10.6e18, so it saturates at the maximum.
    if (__builtin_sub_overflow(now.time_since_epoch().count(), age.count(), &result))
        return ageSeconds > 0 ? Timestamp::min() : Timestamp::max();
    return Timestamp(Ticks(result));
}

} // namespace

TrustStore::TrustStore(std::shared_ptr<TrustStoreBackend> backend, Clock now)
    : m_backend(std::move(backend)), m_now(std::move(now))
{
    // A failed load does not fail construction: the store starts without peers and keeps the
    // reason for loadProblem() and later commits.
    auto read = readDocument(m_backend->load());
    m_contents = std::move(read.contents);
    m_unreadable = read.unreadable;
    m_needsSetAside = read.undecodable.has_value();
    if (read.unreadable)
        m_loadProblem = LoadProblem {LoadProblem::Kind::Unreadable, read.unreadable->description};
    else if (read.undecodable)
        m_loadProblem = LoadProblem {LoadProblem::Kind::Undecodable, *read.undecodable};
}

std::optional<TrustedPeer> TrustStore::peer(const std::string& identifier, TrustRole role) const
{
    std::lock_guard guard(m_lock);
    const auto& table = m_contents.table(role);
    const auto found = table.find(identifier);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::optional<Fingerprint> TrustStore::pinnedFingerprint(const std::string& identifier, TrustRole role) const
{
    // peer() takes the lock and returns a copy, so nothing here refers into the table after the
    // lock is gone.
    const auto found = peer(identifier, role);
    if (!found)
        return std::nullopt;
    return found->fingerprint;
}

std::vector<TrustedPeer> TrustStore::peers(TrustRole role) const
{
    std::lock_guard guard(m_lock);
    std::vector<TrustedPeer> list;
    for (const auto& [identifier, peer] : m_contents.table(role))
        list.push_back(peer);
    // Newest sighting first; a stable sort keeps the table's order for peers seen at the same
    // time.
    std::stable_sort(list.begin(), list.end(),
                     [](const TrustedPeer& a, const TrustedPeer& b) { return a.lastSeen > b.lastSeen; });
    return list;
}

Result<void, TrustStoreError> TrustStore::commit(const Change& change)
{
    // The caller holds m_lock. Nothing of the store changes unless the save succeeds.
    auto updateLock = m_backend->beginUpdate();
    if (!updateLock)
        return storageError(updateLock.error());

    TrustStoreContents copy;
    bool needsSetAside = m_needsSetAside;
    if (*updateLock) {
        // Another process may have changed the document since this store read it.
        auto read = readDocument(m_backend->load());
        if (read.unreadable)
            return unreadableError(*read.unreadable);
        // The first problem stays on record; a later one does not overwrite it.
        if (read.undecodable && !m_loadProblem)
            m_loadProblem = LoadProblem {LoadProblem::Kind::Undecodable, *read.undecodable};
        // The fresh read decides, since the document may have been replaced or damaged after the
        // constructor looked.
        needsSetAside = read.undecodable.has_value();
        copy = std::move(read.contents);
    } else {
        // Without an update lock nothing is read again, so an earlier failed read still stands;
        // saving now would overwrite a document whose contents are unknown.
        if (m_unreadable)
            return unreadableError(*m_unreadable);
        copy = m_contents;
    }

    // The change declined: success without a save, leaving the document and the contents in memory
    // as they were.
    if (!change(copy))
        return {};
    // Encoding comes before setting aside, so a failure here leaves the stored document in its
    // place.
    auto encoded = encodeTrustStoreDocument(copy);
    if (!encoded)
        return TrustStoreError {TrustStoreError::Kind::Encoding, encoded.error(), 0};

    if (needsSetAside) {
        auto setAside = m_backend->setAside(m_now());
        if (!setAside)
            return storageError(setAside.error());
        m_needsSetAside = false;
        if (setAside->has_value())
            m_setAsideLocation = **setAside;
    }
    if (auto saved = m_backend->save(*encoded); !saved)
        return storageError(saved.error());
    m_contents = std::move(copy);
    m_unreadable.reset();
    return {};
}

Result<TrustStore::RecordResult, TrustStoreError> TrustStore::record(const std::string& identifier,
                                                                     const Fingerprint& fingerprint,
                                                                     const std::string& displayName, TrustRole role)
{
    std::lock_guard guard(m_lock);
    const Timestamp now = m_now();
    std::optional<RecordResult> result;
    auto committed = commit([&](TrustStoreContents& copy) {
        auto& table = copy.table(role);
        const auto found = table.find(identifier);
        if (found == table.end()) {
            table.insert_or_assign(identifier, TrustedPeer {identifier, fingerprint, displayName, now, now});
            result = RecordResult::pinnedNew();
        } else if (found->second.fingerprint == fingerprint) {
            found->second.lastSeen = now;
            // An empty name keeps the one already stored.
            if (!displayName.empty())
                found->second.displayName = displayName;
            result = RecordResult::matched();
        } else {
            // Not even the last sighting changes, so the document stays as it is on disk too:
            // it may have been written by another tool, and a rewrite would replace it.
            result = RecordResult::mismatch(found->second.fingerprint);
            return false;
        }
        return true;
    });
    if (!committed)
        return std::move(committed).error();
    // A successful commit has run the change, and each of its branches sets the result.
    return *result;
}

Result<bool, TrustStoreError> TrustStore::forget(const std::string& identifier, TrustRole role)
{
    std::lock_guard guard(m_lock);
    bool removed = false;
    auto committed = commit([&](TrustStoreContents& copy) {
        removed = copy.table(role).erase(identifier) > 0;
        // True even when nothing matched, so the save still takes place and removed alone tells
        // the caller.
        return true;
    });
    if (!committed)
        return std::move(committed).error();
    return removed;
}

Result<void, TrustStoreError> TrustStore::forget(const std::string& identifier)
{
    std::lock_guard guard(m_lock);
    // One commit covers the roles, so they are forgotten in a single save rather than one save per
    // role.
    return commit([&](TrustStoreContents& copy) {
        for (const auto role : allTrustRoles)
            copy.table(role).erase(identifier);
        return true;
    });
}

Result<std::vector<TrustedPeer>, TrustStoreError> TrustStore::prune(double olderThanSeconds)
{
    std::lock_guard guard(m_lock);
    const auto cutOff = cutOffBefore(m_now(), olderThanSeconds);
    std::vector<TrustedPeer> removed;
    auto committed = commit([&](TrustStoreContents& copy) {
        removed.clear();
        for (const auto role : allTrustRoles) {
            auto& table = copy.table(role);
            for (auto it = table.begin(); it != table.end();) {
                // With an age of 60 seconds, a peer last seen 61 seconds ago goes and one seen
                // exactly 60 seconds ago stays.
                if (it->second.lastSeen < cutOff) {
                    removed.push_back(it->second);
                    // erase() returns the next position; advancing the erased iterator would be
                    // invalid.
                    it = table.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return true;
    });
    // On failure the collected list is dropped, since the removal was not committed.
    if (!committed)
        return std::move(committed).error();
    return removed;
}

std::optional<TrustStore::LoadProblem> TrustStore::loadProblem() const
{
    std::lock_guard guard(m_lock);
    return m_loadProblem;
}

std::optional<std::string> TrustStore::setAsideLocation() const
{
    std::lock_guard guard(m_lock);
    return m_setAsideLocation;
}

} // namespace vc
