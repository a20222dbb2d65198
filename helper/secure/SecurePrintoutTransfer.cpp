/*
 * Builds the description of a secure printout's sender and, as a side effect, compares the
 * sender's key with the trust store or pins it there. The cleaned name and identifier and the
 * key's short form are filled in first, whatever the trust decision turns out to be. The store's
 * record call then settles the two flags; if it fails, the pin already on file is consulted.
 */
#include "helper/secure/SecurePrintoutTransfer.h"

#include "helper/secure/SecurePrintoutText.h"
#include "security/TrustStore.h"
#include "support/Log.h"

namespace vc::SecurePrintout {

namespace {

constexpr int kFingerprintDisplayGroups = 4;

// After a failed save the pin on file, if any, still tells a known sender from a changed one.
void decideFromExistingPin(PrinterTransferInfo& info, const TrustStore& trustStore, const std::string& identifier,
                           const Fingerprint& senderKey)
{
    // With no pin there is nothing to compare with, and both flags keep their initial values.
    // Otherwise exactly one of them ends up true.
    const std::optional<TrustedPeer> pinned = trustStore.peer(identifier, TrustRole::Senders);
    if (!pinned)
        return;
    info.knownSender = pinned->fingerprint == senderKey;
    info.identityChanged = !info.knownSender;
}

} // namespace

// Calling this can write a pin, so it belongs after the printout has been accepted, not before.
PrinterTransferInfo makeTransferInfo(const QVariantMap& payload, const std::optional<Fingerprint>& senderKey,
                                     TrustStore& trustStore)
{
    const std::optional<QString> identifier = SecureTransferText::sanitizedSenderIdentifier(payload.value("senderIdentifier"));
    const std::optional<QString> name = SecureTransferText::sanitizedSenderName(payload.value("senderName"));

    PrinterTransferInfo info;
    info.secure = true;
    info.senderIdentifier = identifier.value_or(QString());
    info.senderName = name.value_or(QString());
    if (senderKey)
        info.senderFingerprint = QString::fromStdString(senderKey->shortDisplay(kFingerprintDisplayGroups));
    // A pin needs both a name to file it under and a key to compare; lacking either, the info goes
    // back without a verdict.
    if (!identifier || !senderKey)
        return info;

    const std::string pinIdentifier = identifier->toStdString();
    const auto recorded = trustStore.record(pinIdentifier, *senderKey, name.value_or(QString()).toStdString(),
                                            TrustRole::Senders);
    // A store that cannot be written does not lose the printout: the failure is logged and the
    // info is still returned.
    if (!recorded) {
        log::systemLine(QStringLiteral("SecureReceiver: cannot save sender pin: %1")
                            .arg(QString::fromStdString(recorded.error().description)));
        decideFromExistingPin(info, trustStore, pinIdentifier, *senderKey);
        return info;
    }
    switch (recorded->kind()) {
    case TrustStore::RecordResult::Kind::Matched:
        info.knownSender = true;
        break;
    // A sender seen for the first time is neither known nor changed, so no flag is set.
    case TrustStore::RecordResult::Kind::PinnedNew:
        break;
    case TrustStore::RecordResult::Kind::Mismatch:
        info.identityChanged = true;
        log::systemLine(QStringLiteral("SecureReceiver: a known sender presented a different key (identity changed)"));
        break;
    }
    return info;
}

} // namespace vc::SecurePrintout
