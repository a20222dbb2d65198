#pragma once

#include "security/transfer/NetError.h"
#include "security/transfer/SecureFrame.h"

#include <cstdint>
#include <string>

namespace vc {

// Why a secure send failed. The descriptions are fixed texts that the sender writes to its log.
class SecureTransferError {
public:
    enum class Kind { rejected, unknownStatus, connection, noConfirmation, closedWithoutConfirmation, cancelled, stalled };

    static SecureTransferError rejected(SecureFrame::Status status);
    static SecureTransferError unknownStatus(std::uint8_t byte);
    static SecureTransferError connection(NetError error);
    static SecureTransferError noConfirmation();
    static SecureTransferError closedWithoutConfirmation();
    static SecureTransferError cancelled();
    // The receiver took no byte of the payload for the send's stall time.
    static SecureTransferError stalled();
    // ECANCELED becomes cancelled, every other error a connection failure.
    static SecureTransferError fromNetworkError(const NetError& error);

    Kind kind() const { return m_kind; }
    SecureFrame::Status status() const { return m_status; }
    std::uint8_t statusByte() const { return m_byte; }
    const NetError& networkError() const { return m_error; }

    std::string description() const;
    bool operator==(const SecureTransferError&) const = default;

private:
    explicit SecureTransferError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    SecureFrame::Status m_status = SecureFrame::Status::accepted;
    std::uint8_t m_byte = 0;
    NetError m_error;
};

} // namespace vc
