#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vc {

// What a failed operation tells the user: the alert's message and its informative text.
struct AppError {
    QString domain;
    qint64 code = 0;
    QString description;
    QString failureReason;
    // The alert's buttons when it offers a way out ("OK" first); empty: one "OK" button.
    QStringList recoveryOptions;
    // Called with the index of the button that closed such an alert.
    std::function<void(int option)> recover;
    // What failed underneath (a system call, the network, the secure transfer), kept for the
    // log: the alert speaks the user's words, the log line names the cause.
    std::shared_ptr<const AppError> underlying;
};

// The error of a failed file-system call, in the words the user sees.
AppError fileError(int errnoValue, const QString& description);
// A failure that has no file-system error of its own (the Trash, the desktop): what failed and why.
AppError actionError(const QString& description, const QString& failureReason);
// A system call's errno as the cause of another error: domain "POSIX", the system's text.
std::shared_ptr<const AppError> posixError(int errnoValue);
// The log text of an error: "<domain> <code>", followed by " (<domain> <code>)" of the
// underlying error when there is one.
QString describeErrorForLog(const AppError& error);

} // namespace vc

Q_DECLARE_METATYPE(vc::AppError)
