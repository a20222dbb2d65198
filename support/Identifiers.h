#pragma once

namespace vc {

// Both programs need both identifiers: each is also the name of that program's defaults domain.
inline constexpr auto kMainAppIdentifier = "com.tamsel.VellumcastMac";
inline constexpr auto kHelperIdentifier = "com.tamsel.VellumcastHelper";

} // namespace vc
