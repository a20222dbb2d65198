#pragma once

#include "app/sending/SecureRoute.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vc {
class DeviceIdentity;
class TrustStore;
} // namespace vc

namespace vc::sending {

class SecureServiceBrowser;

inline constexpr auto kSenderIdentityLabel = "Vellumcast sender identity";
inline constexpr auto kSenderIdentityApplicationTag = "com.tamsel.vellumcast.sender-identity";
inline constexpr auto kSenderIdentifierKey = "senderIdentityIdentifier";
inline constexpr auto kSenderEstablishedKey = "VellumcastSecurity.senderIdentityEstablished";
inline constexpr auto kSenderRole = "sender";

// How long a secure send waits, at most.
struct SecureSenderTiming {
    std::chrono::milliseconds serviceWait{3000};        // for the device's secure service to appear
    std::chrono::milliseconds connectionDeadline{30000}; // for the TLS connection to be ready
    double confirmationTimeout = 30.0;                   // seconds for the status byte after the last chunk
    std::int64_t chunkSize = 262144;
    // Without a byte taken by the device for this long while the payload goes out, the device
    // counts as gone, as on the plain road.
    std::chrono::milliseconds stall{60000};
};

// The identity this computer presents to receivers, loaded or made, from the main program's
// defaults and identity store; none when it can be neither (the loader logs why).
std::shared_ptr<const DeviceIdentity> senderIdentity();

// What every secure send of one run shares: the sender identity, the receivers' pins and the
// browser of secure services. Main thread only.
class SecureSenderContext {
public:
    using IdentityLoader = std::function<std::shared_ptr<const DeviceIdentity>()>;
    using TrustStoreOpener = std::function<std::unique_ptr<TrustStore>()>;

    SecureSenderContext(IdentityLoader identityLoader, TrustStoreOpener trustStore, SecureServiceBrowser& browser);
    ~SecureSenderContext();

    // The program's one context, made on first use by begin(); the identity is loaded only when
    // first asked for.
    static std::shared_ptr<SecureSenderContext> shared();
    // A context for a run: the receivers not seen for two years are forgotten (a store that
    // cannot be changed keeps them), and the browser starts.
    static std::shared_ptr<SecureSenderContext> begin(IdentityLoader identityLoader, TrustStoreOpener trustStore,
                                                      SecureServiceBrowser& browser);

    // Loaded by the first call, and kept, also when there is none: a missing identity is not
    // tried again within one run.
    std::shared_ptr<const DeviceIdentity> identity();
    // The receivers' store, read afresh, so a pin forgotten meanwhile is seen.
    std::unique_ptr<TrustStore> trustStore() const;
    SecureServiceBrowser& browser() const { return m_browser; }

    SecureRoute route(const std::optional<QString>& receiverIdentifier, bool advertisesSecure);

private:
    IdentityLoader m_identityLoader;
    TrustStoreOpener m_trustStore;
    SecureServiceBrowser& m_browser;
    std::optional<std::shared_ptr<const DeviceIdentity>> m_identity;
};

} // namespace vc::sending
