#pragma once

#include <cstdint>
#include <vector>

namespace vc {

// Opaque binary data as the secure-transfer library passes it around: keys, DER, documents.
using Bytes = std::vector<std::uint8_t>;

} // namespace vc
