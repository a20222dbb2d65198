#pragma once

#include <QHash>
#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;

namespace vc {

class UserDefaults;

// The settings window: printer sharing, start at login and the size reduction before sending,
// each a check box that shows its user default and writes it back when clicked (whoever watches
// the default, such as the helper management, reacts as to any other change), the consent to
// crash reports, and the buttons
// that restart the helper, reset its printing confirmations and open the Trusted Devices window.
// Made once and kept: closing only hides it.
class PreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> restartHelper;
        // The window where the notice shows.
        std::function<void(QWidget* window)> resetPrintingConfirmations;
        // The sender is the button, inside this window.
        std::function<void(QObject* sender)> showTrustedDevices;
    };

    // Whether this build can send crash reports at all: it has the crash-report DSN.
    static bool crashReportsConfiguredInThisBuild();

    // A button whose action is missing is disabled (no helper is managed in this run). Without
    // crash reporting in the build, its box is off, disabled and says so, whatever is stored.
    PreferencesWindowController(UserDefaults& defaults, Actions actions,
                                bool crashReportsConfigured = crashReportsConfiguredInThisBuild(),
                                QWidget* parent = nullptr);

    // The check box of a default the window shows, or null.
    QCheckBox* checkBoxFor(const QString& key) const;
    QPushButton* restartHelperButton() const { return m_restartHelper; }
    QPushButton* resetPrintingConfirmationsButton() const { return m_resetConfirmations; }
    QPushButton* trustedDevicesButton() const { return m_trustedDevices; }

    // Makes the window key and brings it to the front, as it was left.
    void showWindow();

private:
    void bind(QCheckBox* box, const QString& key);
    void showDefault(const QString& key);

    UserDefaults& m_defaults;
    Actions m_actions;
    QHash<QString, QCheckBox*> m_boxes;
    QPushButton* m_restartHelper = nullptr;
    QPushButton* m_resetConfirmations = nullptr;
    QPushButton* m_trustedDevices = nullptr;
};

} // namespace vc
