#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

namespace vc {

// What a failed file operation tells the user: the alert's message and its informative text.
struct AppError {
    QString domain;
    qint64 code = 0;
    QString description;
    QString failureReason;
    // The alert's buttons when it offers a way out ("OK" first); empty: one "OK" button.
    QStringList recoveryOptions;
    // Called with the index of the button that closed such an alert.
    std::function<void(int option)> recover;
};

// The error of a failed file-system call, in the words the user sees.
AppError fileError(int errnoValue, const QString& description);
// A failure that has no file-system error of its own (the Trash, the desktop): what failed and why.
AppError actionError(const QString& description, const QString& failureReason);

} // namespace vc

Q_DECLARE_METATYPE(vc::AppError)
