#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "security/Bytes.h"

#include <memory>
#include <optional>
#include <string>

namespace vc::openssl {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertificateFree { void operator()(X509* certificate) const { X509_free(certificate); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Shared owners, for values that several holders keep (an identity and the TLS contexts made from it).
std::shared_ptr<EVP_PKEY> shareKey(KeyPtr key);
std::shared_ptr<X509> shareCertificate(CertificatePtr certificate);

// The certificate's DER; none when it cannot be serialised.
std::optional<Bytes> certificateDER(X509* certificate);

// The reason of the most recent OpenSSL failure on this thread (and clears the queue), or the
// fallback when OpenSSL recorded none.
std::string lastErrorText(const std::string& fallback = "unknown");

} // namespace vc::openssl
