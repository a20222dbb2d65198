#pragma once

#include "security/TrustStoreDocument.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace vc {

// The devices both programs pinned: the receivers this computer sent to ("TrustedReceivers.json")
// and the senders that sent to it ("TrustedSenders.json"), each list most recently seen first.
// The lists are read when the model is made and after each forget; what either program changes
// in the files meanwhile shows at the next reload.
class TrustedDevicesModel : public QObject {
    Q_OBJECT
public:
    struct Row {
        TrustRole role;
        TrustedPeer peer;
        // The role's name, a slash and the peer's identifier ("receivers/<id>"), so that a
        // receiver and a sender of one identifier stay two rows.
        QString identifier() const;
        bool operator==(const Row&) const = default;
    };

    // Sounds the system's beep; the model has no widgets, so its owner gives it one.
    using Beep = std::function<void()>;

    // Reads both lists at once.
    explicit TrustedDevicesModel(Beep beep, QObject* parent = nullptr);

    const QList<Row>& receivers() const { return m_receivers; }
    const QList<Row>& senders() const { return m_senders; }

    // Reads both lists afresh from their files.
    void reload();
    // Removes the row's peer from its file, without asking; when that cannot be saved, the
    // failure is logged and the beep sounds. Either way the lists are read again, so they show
    // what is stored.
    void forget(const Row& row);

Q_SIGNALS:
    void rowsChanged();

private:
    Beep m_beep;
    QList<Row> m_receivers;
    QList<Row> m_senders;
};

} // namespace vc
