/*
 * Merges reload requests into one loadPrintouts signal, sent from a zero-delay timer.
 */
#include "app/library/LibraryNotifier.h"

#include "app/library/UserInputTracker.h"

#include <QCoreApplication>
#include <QTimer>

namespace vc {

LibraryNotifier& LibraryNotifier::instance()
{
    // The application object must exist by the first call, as it becomes the parent.
    static auto* notifier = new LibraryNotifier(QCoreApplication::instance());
    return *notifier;
}

void LibraryNotifier::request()
{
    m_userCaused = m_userCaused || UserInputTracker::instance().isHandlingUserInput();
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        const bool userCaused = m_userCaused;
        // Cleared before the signal, so a request made by a slot schedules another reload.
        m_pending = false;
        m_userCaused = false;
        Q_EMIT loadPrintouts(userCaused);
    });
}

} // namespace vc
