#pragma once

#include <QDBusConnection>
#include <QObject>

namespace vc {

// The helper tells the main application that it published its service identifier and port:
// a session-bus signal without arguments.
inline constexpr auto kHelperNotificationPath = "/com/tamsel/VellumcastHelper";
inline constexpr auto kHelperNotificationInterface = "com.tamsel.VellumcastHelper";
inline constexpr auto kHelperNotificationMember = "VellumcastHelperPreferencesUpdated";

// False when there is no session bus or the signal could not be sent.
bool postHelperPreferencesUpdated();
bool postHelperPreferencesUpdated(const QDBusConnection& bus);

class HelperPreferencesWatcher : public QObject {
    Q_OBJECT
public:
    explicit HelperPreferencesWatcher(QObject* parent = nullptr);  // on the session bus
    explicit HelperPreferencesWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
    ~HelperPreferencesWatcher() override;
    // False when there is no session bus to listen on.
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void preferencesUpdated();

private Q_SLOTS:
    void onSignal();

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

} // namespace vc
