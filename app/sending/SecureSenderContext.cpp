/*
 * Holds what secure sends have in common and picks a printout's road from it. The first shared()
 * call passes the real identity loader, the opener of the receivers' store and the shared browser
 * to begin(), which prunes old pins and starts browsing before the context is handed out. route()
 * later weighs the advertised service against the identity and the receiver's pin, both passed as
 * callables, so neither is looked up unless secureRoute() asks for it.
 */
#include "app/sending/SecureSenderContext.h"

#include "app/sending/SecureServiceBrowser.h"
#include "security/DeviceIdentity.h"
#include "security/TrustStore.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"
#include "support/identity/SecureTransferDefaults.h"
#include "support/identity/SecureTransferFiles.h"
#include "support/identity/SecureTransferIdentity.h"

namespace vc::sending {

std::shared_ptr<const DeviceIdentity> senderIdentity()
{
    const auto store = SecureTransferIdentity::identityStore(QString::fromLatin1(kSenderIdentityLabel),
                                                             QString::fromLatin1(kSenderIdentityApplicationTag));
    UserDefaults defaults(QString::fromLatin1(kMainAppIdentifier));
    UserDefaultsIdentifierStore identifiers(std::make_shared<UserDefaultsKeyValueStore>(defaults), kSenderIdentifierKey,
                                            kSenderEstablishedKey);
    return SecureTransferIdentity::establishIdentity(*store, identifiers, QString::fromLatin1(kSenderRole));
}

SecureSenderContext::SecureSenderContext(IdentityLoader identityLoader, TrustStoreOpener trustStore,
                                         SecureServiceBrowser& browser)
    : m_identityLoader(std::move(identityLoader)), m_trustStore(std::move(trustStore)), m_browser(browser)
{
}

SecureSenderContext::~SecureSenderContext() = default;

std::shared_ptr<SecureSenderContext> SecureSenderContext::shared()
{
    static const std::shared_ptr<SecureSenderContext> context = begin(
        senderIdentity, [] { return SecureTransferFiles::trustStore(TrustRole::Receivers); }, SecureServiceBrowser::shared());
    return context;
}

std::shared_ptr<SecureSenderContext> SecureSenderContext::begin(IdentityLoader identityLoader, TrustStoreOpener trustStore,
                                                                SecureServiceBrowser& browser)
{
    auto context = std::make_shared<SecureSenderContext>(std::move(identityLoader), std::move(trustStore), browser);
    (void)context->trustStore()->prune(TrustStore::defaultPruneAge);
    context->browser().start();
    return context;
}

std::shared_ptr<const DeviceIdentity> SecureSenderContext::identity()
{
    // The outer optional says whether the loader has run, the pointer inside what it gave. After a
    // failed load m_identity holds a null pointer, which still counts as set, so the loader stays
    // untouched on the next call. An empty loader gives the same null.
    if (!m_identity)
        m_identity = m_identityLoader ? m_identityLoader() : nullptr;
    return *m_identity;
}

std::unique_ptr<TrustStore> SecureSenderContext::trustStore() const
{
    return m_trustStore();
}

SecureRoute SecureSenderContext::route(const std::optional<QString>& receiverIdentifier, bool advertisesSecure)
{
    return secureRoute(receiverIdentifier, advertisesSecure, [this] { return identity() != nullptr; },
                       [&] {
                           // Dereferences the identifier without a check, so secureRoute() may
                           // call this only when there is one.
                           return trustStore()->peer(receiverIdentifier->toStdString(), TrustRole::Receivers).has_value();
                       });
}

} // namespace vc::sending
