/*
 * Small independent helpers: identifiers and digests, descriptions for log lines, and ways to run
 * a block on the main thread or after a delay. They keep no state between calls.
 */
#include "support/Extensions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace vc {

QString uuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> md5String(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString describePathForLog(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("(none)");
    QString home = QDir::homePath();
    // A trailing slash would defeat the boundary test below, which expects the slash right after
    // the home folder's name.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // With the root as home, every absolute path would be shortened, so none is.
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    // Only at a component boundary: a home of /home/bob must leave /home/bobby alone.
    if (path == home)
        return QStringLiteral("~");
    // Reading at home.size() is in range: the path starts with home and is not equal to it, so it
    // is longer. For home /home/bob, /home/bob/a.pdf becomes ~/a.pdf.
    if (path.startsWith(home) && path.at(home.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString describeErrorForLog(const ErrorDescription* error)
{
    if (!error)
        return QStringLiteral("(no error)");
    QString text = QStringLiteral("%1 %2").arg(error->domain).arg(error->code);
    if (const ErrorDescription* underlying = error->underlying.get())
        text += QStringLiteral(" (%1 %2)").arg(underlying->domain).arg(underlying->code);
    return text;
}

void dispatchSyncOnMain(const std::function<void()>& block)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so the block runs directly
    // there. It also does so without an application object, which would have to receive the call.
    if (!app || QThread::currentThread() == app->thread()) {
        block();
        return;
    }
    // Capturing by reference works because this call does not return before the block has run.
    QMetaObject::invokeMethod(app, [&block] { block(); }, Qt::BlockingQueuedConnection);
}

void performAfterDelay(QObject* context, double seconds, std::function<void()> block)
{
    // Negative delays become zero, and the rest round to the nearest millisecond: 0.0126 s gives
    // 13 ms.
    const auto milliseconds = std::chrono::milliseconds(
        static_cast<qint64>(std::llround(std::max(0.0, seconds) * 1000.0)));
    QTimer::singleShot(milliseconds, context, std::move(block));
}

} // namespace vc
