#pragma once

#include "helper/printserver/PrintoutCompletion.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace vc {

class HelperPresenter;
class UserDefaults;

// The print server's save side: a save panel that starts where the last confirmed one pointed
// ("pdfSaveURL"), the chosen file written whole or not at all, and after a failed write the
// alert whose "Try Again" opens a new panel for the same printout.
class PrintoutSaving : public QObject {
    Q_OBJECT
public:
    // Both are owned by the program and outlive this object.
    PrintoutSaving(HelperPresenter& presenter, UserDefaults& defaults, QObject* parent = nullptr);

    // done hears the panel's outcome: written or cancelled (cancelling is an answer too, so the
    // copy in "Incoming" can go) is success; a location that is no local file, or a failed
    // write, is failure, reported while the error alert is still up. The turn ends once the user
    // is through with the panel, the alert and any panel "Try Again" opened.
    void save(const QByteArray& data, const QString& title, PrintoutCompletion done, PrintoutTurn turn);

private:
    void writeChosenFile(const QByteArray& data, const QString& title, const QUrl& url, PrintoutCompletion done,
                         PrintoutTurn turn);

    HelperPresenter& m_presenter;
    UserDefaults& m_defaults;
};

} // namespace vc
