#include "app/library/AppError.h"

#include "support/Extensions.h"

#include <cstring>

namespace vc {

std::shared_ptr<const AppError> posixError(int errnoValue)
{
    auto error = std::make_shared<AppError>();
    error->domain = QStringLiteral("POSIX");
    error->code = errnoValue;
    error->description = QString::fromLocal8Bit(std::strerror(errnoValue));
    return error;
}

QString describeErrorForLog(const AppError& error)
{
    ErrorDescription description{error.domain, error.code, nullptr};
    if (error.underlying)
        description.underlying = std::make_shared<ErrorDescription>(
            ErrorDescription{error.underlying->domain, error.underlying->code, nullptr});
    return describeErrorForLog(&description);
}

} // namespace vc
