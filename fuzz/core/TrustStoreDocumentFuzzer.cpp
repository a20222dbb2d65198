// The trust-store document as read from its file: anything that decodes must write back to a
// document that decodes to the same contents.
#include "security/TrustStoreDocument.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vc;
    const auto decoded = decodeTrustStoreDocument(std::span(data, size));
    if (!decoded)
        return 0;
    const auto encoded = encodeTrustStoreDocument(*decoded);
    if (!encoded)
        std::abort();
    const auto again = decodeTrustStoreDocument(*encoded);
    if (!again || !(*again == *decoded))
        std::abort();
    return 0;
}
