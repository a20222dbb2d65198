/*
 * Builds each failure of a send as a kind plus the one detail that kind carries, if it has one,
 * and turns it into log text. The factories go through the private constructor and set at most one
 * of status, byte and network error; the other fields keep their defaults. Comparison covers all
 * fields, so two errors are equal when both kind and detail match.
 */
#include "security/transfer/SecureTransferError.h"

#include <cstdio>

namespace vc {

SecureTransferError SecureTransferError::rejected(SecureFrame::Status status)
{
    SecureTransferError error(Kind::rejected);
    error.m_status = status;
    return error;
}

SecureTransferError SecureTransferError::unknownStatus(std::uint8_t byte)
{
    SecureTransferError error(Kind::unknownStatus);
    error.m_byte = byte;
    return error;
}

SecureTransferError SecureTransferError::connection(NetError networkError)
{
    SecureTransferError error(Kind::connection);
    error.m_error = std::move(networkError);
    return error;
}

SecureTransferError SecureTransferError::noConfirmation()
{
    return SecureTransferError(Kind::noConfirmation);
}

SecureTransferError SecureTransferError::closedWithoutConfirmation()
{
    return SecureTransferError(Kind::closedWithoutConfirmation);
}

SecureTransferError SecureTransferError::cancelled()
{
    return SecureTransferError(Kind::cancelled);
}

SecureTransferError SecureTransferError::stalled()
{
    return SecureTransferError(Kind::stalled);
}

SecureTransferError SecureTransferError::fromNetworkError(const NetError& error)
{
    // A cancel drops the network error it came from, so the result equals a plain cancelled().
    return error.isCancelled() ? cancelled() : connection(error);
}

std::string SecureTransferError::description() const
{
    switch (m_kind) {
    case Kind::rejected:
        return "rejected by the receiver (" + SecureFrame::statusName(m_status) + ")";
    case Kind::unknownStatus: {
        // A byte needs at most two hex digits, so the buffer has room to spare. The digits are not
        // padded: byte 10 reads 0xa.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(m_byte));
        return std::string("rejected by the receiver (unknown status 0x") + hex + ")";
    }
    case Kind::connection:
        return "connection failed: " + m_error.description();
    case Kind::noConfirmation:
        return "no confirmation from the receiver";
    case Kind::closedWithoutConfirmation:
        return "the receiver closed the connection without confirmation";
    case Kind::cancelled:
        return "cancelled";
    case Kind::stalled:
        return "the receiver stopped taking data";
    }
    return {};
}

} // namespace vc
