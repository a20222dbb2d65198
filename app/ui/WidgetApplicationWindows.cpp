/*
 * Turns Qt's application state and event stream into the inherited signals, and answers each query
 * from live Qt state, so nothing here can go stale.
 */
#include "app/ui/WidgetApplicationWindows.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace vc {

namespace {

bool isSheet(const QObject* object)
{
    // An application-modal dialog or one embedded in another widget fails this test; null fails
    // too, as qobject_cast passes it on.
    const auto* dialog = qobject_cast<const QDialog*>(object);
    return dialog && dialog->isWindow() && dialog->windowModality() == Qt::WindowModal;
}

} // namespace

WidgetApplicationWindows::WidgetApplicationWindows(std::function<QWidget*()> mainWindow, QObject* parent)
    : ApplicationWindows(parent), m_mainWindow(std::move(mainWindow))
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            Q_EMIT didResignActive();
    });
    qApp->installEventFilter(this);
}

WidgetApplicationWindows::~WidgetApplicationWindows()
{
    // qApp is null once the application object is gone, which this object may outlive.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool WidgetApplicationWindows::eventFilter(QObject* watched, QEvent* event)
{
    // One sheet can signal twice, through its own Show and its parent's WindowBlocked, so
    // receivers must bear repeats.
    if ((event->type() == QEvent::Show && isSheet(watched))
        || (event->type() == QEvent::WindowBlocked && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow()))
        Q_EMIT willBeginSheet();
    // False lets the event travel on to its target.
    return false;
}

bool WidgetApplicationWindows::isActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool WidgetApplicationWindows::hasModalWindow() const
{
    return QApplication::activeModalWidget() != nullptr;
}

QWidget* WidgetApplicationWindows::mainWindow() const
{
    // Calling an empty std::function would throw.
    return m_mainWindow ? m_mainWindow() : nullptr;
}

QWidget* WidgetApplicationWindows::keyWindow() const
{
    return QApplication::activeWindow();
}

bool WidgetApplicationWindows::isVisible(QWidget* window) const
{
    return window && window->isVisible() && !window->isMinimized();
}

bool WidgetApplicationWindows::hasAttachedSheet(QWidget* window) const
{
    if (!window)
        return false;
    // The search is recursive, and closed dialogs may linger as hidden children, hence the
    // visibility check.
    for (const QDialog* dialog : window->findChildren<QDialog*>())
        if (isSheet(dialog) && dialog->isVisible())
            return true;
    return false;
}

} // namespace vc
