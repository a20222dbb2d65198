#pragma once

#include <QObject>

namespace vc {

// The one place that tells every printout list to reload ("LoadPrintoutsNotification"). Requests
// are coalesced: all of them before the event loop is idle again give one reload.
class LibraryNotifier : public QObject {
    Q_OBJECT
public:
    static LibraryNotifier& instance();

    // userCaused is remembered for the reload: whether any request came while the user's own key
    // or mouse event was being handled.
    void request();

Q_SIGNALS:
    void loadPrintouts(bool userCaused);

private:
    using QObject::QObject;
    bool m_pending = false;
    bool m_userCaused = false;
};

} // namespace vc
