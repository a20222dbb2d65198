#pragma once

#include <QString>

#include <memory>

namespace vc {

class DeviceIdentity;
class UserDefaults;

namespace SecureTransferIdentity {

inline constexpr const char* receiverLabel = "Vellumcast receiver identity";
inline constexpr const char* receiverApplicationTag = "com.tamsel.vellumcast.receiver-identity";
inline constexpr const char* receiverRole = "receiver";

// The key and certificate the helper's secure receiver presents, loaded or made on first use.
// Its identifier lives in the helper's defaults (the program's one instance of that domain) under
// the given key ("uuid"), so an identifier the plain service stored before is kept when the
// secure side is added. None when the identity can be neither loaded nor made (the loader says
// why in the system log).
std::shared_ptr<const DeviceIdentity> receiverIdentity(const QString& identifierKey, UserDefaults& defaults);

} // namespace SecureTransferIdentity
} // namespace vc
