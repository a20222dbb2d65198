#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace vc {

// A new random UUID: 36 characters, uppercase hexadecimal in groups 8-4-4-4-12.
QString uuidString();
// 32 lowercase hexadecimal digits of the MD5 of the UTF-8 bytes; nothing for an empty string.
std::optional<QString> md5String(const QString& text);

// "(none)" for an empty path, else the path with the home folder as "~".
QString describePathForLog(const QString& path);

struct ErrorDescription {
    QString domain;
    qint64 code = 0;
    std::shared_ptr<ErrorDescription> underlying;
};
// "(no error)", or "<domain> <code>" followed by " (<domain> <code>)" of the underlying error
// (one level only).
QString describeErrorForLog(const ErrorDescription* error);

// Runs the block on the main thread and returns once it has run (at once when called there).
// Never call it from work the main thread is waiting for.
void dispatchSyncOnMain(const std::function<void()>& block);
// Runs the block on the calling thread's event loop after the delay; dropped when context is
// destroyed first.
void performAfterDelay(QObject* context, double seconds, std::function<void()> block);

template<class T>
QList<T> removingAll(const QList<T>& list, const T& item)
{
    QList<T> result;
    result.reserve(list.size());
    for (const T& element : list) {
        if (!(element == item))
            result.append(element);
    }
    return result;
}

} // namespace vc
