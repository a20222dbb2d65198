/*
 * Keeps the rows of trusted receivers and senders as a snapshot of their trust stores. Rows are
 * not edited in place: forget() changes the store, then reload() reads both roles again and
 * signals, whether or not the change succeeded.
 */
#include "app/trust/TrustedDevicesModel.h"

#include "support/Log.h"
#include "support/identity/SecureTransferFiles.h"

namespace vc {

namespace {

QList<TrustedDevicesModel::Row> rowsOf(TrustRole role)
{
    QList<TrustedDevicesModel::Row> rows;
    for (TrustedPeer& peer : SecureTransferFiles::trustStore(role)->peers(role))
        rows.append({role, std::move(peer)});
    return rows;
}

} // namespace

QString TrustedDevicesModel::Row::identifier() const
{
    // The role in front keeps a device trusted both as receiver and as sender from having one
    // identifier for two rows.
    return QString::fromStdString(trustRoleName(role) + "/" + peer.identifier);
}

TrustedDevicesModel::TrustedDevicesModel(Beep beep, QObject* parent) : QObject(parent), m_beep(std::move(beep))
{
    // Nothing can be connected to the new object yet, so the signal of this first load reaches no
    // one.
    reload();
}

void TrustedDevicesModel::reload()
{
    m_receivers = rowsOf(TrustRole::Receivers);
    m_senders = rowsOf(TrustRole::Senders);
    Q_EMIT rowsChanged();
}

void TrustedDevicesModel::forget(const Row& row)
{
    // Whether a peer was removed does not matter: the reload shows what the file holds.
    const auto forgotten = SecureTransferFiles::trustStore(row.role)->forget(row.peer.identifier, row.role);
    if (!forgotten) {
        log::systemLine(QStringLiteral("TrustedDevices: cannot forget a device: %1")
                            .arg(QString::fromStdString(forgotten.error().description)));
        if (m_beep)
            m_beep();
    }
    reload();
}

} // namespace vc
