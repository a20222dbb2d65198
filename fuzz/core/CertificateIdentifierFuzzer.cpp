// A peer's certificate: its identifier and its key's fingerprint.
#include "security/CertificateFactory.h"
#include "security/Fingerprint.h"

#include <openssl/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vc;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)CertificateFactory::identifierFromCertificateDER(bytes);
    (void)Fingerprint::fromCertificateDER(bytes);
    ERR_clear_error();
    return 0;
}
