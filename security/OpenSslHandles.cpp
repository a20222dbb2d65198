/*
 * Turns single-owner OpenSSL handles into shared ones, serialises a certificate, and drains the
 * thread's error queue into one line of text.
 */
#include "security/OpenSslHandles.h"

#include <openssl/err.h>

namespace vc::openssl {

std::shared_ptr<EVP_PKEY> shareKey(KeyPtr key)
{
    return std::shared_ptr<EVP_PKEY>(key.release(), KeyFree());
}

std::shared_ptr<X509> shareCertificate(CertificatePtr certificate)
{
    return std::shared_ptr<X509>(certificate.release(), CertificateFree());
}

std::optional<Bytes> certificateDER(X509* certificate)
{
    // Starting from null makes i2d_X509 allocate the buffer itself, so it must go back through
    // OPENSSL_free once copied.
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0 || !out)
        return std::nullopt;
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::string lastErrorText(const std::string& fallback)
{
    unsigned long code = 0;
    unsigned long last = 0;
    // Errors come out oldest first, so the last non-zero code is the newest.
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return fallback;
    char buffer[256];
    ERR_error_string_n(last, buffer, sizeof buffer);
    return buffer;
}

} // namespace vc::openssl
