/*
 * Builds the error values that connections report, and recognises cancellation among them.
 */
#include "security/transfer/NetError.h"

#include <cerrno>
#include <cstring>

namespace vc {

NetError NetError::posix(int code)
{
    // The text is copied at once, because strerror may reuse its buffer.
    return NetError{Domain::posix, code, std::strerror(code)};
}

NetError NetError::cancelled()
{
    return posix(ECANCELED);
}

NetError NetError::tls(int code, std::string text)
{
    return NetError{Domain::tls, code, std::move(text)};
}

bool NetError::isCancelled() const
{
    // The domain counts too: a TLS reason with the same number is no cancellation.
    return domain == Domain::posix && code == ECANCELED;
}

} // namespace vc
