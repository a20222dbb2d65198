/*
 * Provides fallbacks for connections that lack their own byte count or in-place receive; the
 * latter goes through the virtual receive() and copies its answer.
 */
#include "security/transfer/Connection.h"

#include <algorithm>

namespace vc {

Connection::~Connection() = default;

std::uint64_t Connection::bytesSent() const
{
    return 0;
}

void Connection::receiveInto(ReceiveTarget target, IntoHandler handler)
{
    const std::size_t maximum = target.maximum;
    receive(1, maximum, [target = std::move(target), handler = std::move(handler)](
                            std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error) {
        std::size_t received = 0;
        if (data) {
            // With offset 100 and maximum 50, an 80-byte answer is cut to 50, filling bytes 100 to
            // 149 only.
            received = std::min(data->size(), target.maximum);
            std::copy_n(data->begin(), received, target.storage->begin() + std::ptrdiff_t(target.offset));
        }
        handler(received, endOfStream, std::move(error));
    });
}

} // namespace vc
