#pragma once

#include "app/trust/TrustedDevicesModel.h"

#include <QDialog>

class QDate;
class QLocale;
class QVBoxLayout;
class QWidget;

namespace vc {

// The Trusted Devices window: the pinned receivers and senders with a Forget button each. Rows
// are named by their row identifier ("receivers/<id>"), so that a test can find them.
class TrustedDevicesWindow : public QDialog {
    Q_OBJECT
public:
    explicit TrustedDevicesWindow(QWidget* parent = nullptr);

    TrustedDevicesModel& model() { return m_model; }

private:
    void showRows();

    TrustedDevicesModel m_model;
    QVBoxLayout* m_receivers = nullptr;
    QVBoxLayout* m_senders = nullptr;
    QWidget* m_receiverRows = nullptr;
    QWidget* m_senderRows = nullptr;
};

// The date as the locale writes it in its medium form: abbreviated month, no weekday ("Mar 1, 2025").
QString mediumDate(const QDate& date, const QLocale& locale);

class TrustedDevicesController {
public:
    // A window-modal sheet on the parent's window, made anew with fresh lists every time; without
    // a parent, the one standalone window. While the standalone window is open every request
    // brings it forward instead, with a parent too: no sheet shows then. Answers the window shown.
    static TrustedDevicesWindow* presentFrom(QWidget* parentOrNull);
    // The standalone window while it is open.
    static TrustedDevicesWindow* standaloneWindow();
};

} // namespace vc
