#include "app/library/UserInputTracker.h"

#include <QCoreApplication>
#include <QEvent>

namespace vc {

UserInputTracker& UserInputTracker::instance()
{
    static UserInputTracker* tracker = [] {
        auto* created = new UserInputTracker;
        QCoreApplication::instance()->installEventFilter(created);
        return created;
    }();
    return *tracker;
}

UserInputTracker::UserInputTracker() : QObject(QCoreApplication::instance()) {}

bool UserInputTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        // The filter runs before the event is delivered; the posted call runs once it and
        // everything it did synchronously is over.
        ++m_depth;
        QMetaObject::invokeMethod(this, [this] { --m_depth; }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vc
