#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

namespace vc::testing {

// While it lives, OpenSSL finds no algorithm: its default properties ask for a provider that is
// not loaded. Making a TLS context then fails, as it does when memory runs out or a system
// configuration allows no cipher. Tests make their keys and certificates before.
class OpenSslWithoutAlgorithms {
public:
    OpenSslWithoutAlgorithms() : m_active(EVP_set_default_properties(nullptr, "provider=vc-absent") == 1) {}
    ~OpenSslWithoutAlgorithms()
    {
        EVP_set_default_properties(nullptr, "");
        ERR_clear_error();
    }
    OpenSslWithoutAlgorithms(const OpenSslWithoutAlgorithms&) = delete;
    OpenSslWithoutAlgorithms& operator=(const OpenSslWithoutAlgorithms&) = delete;

    bool active() const { return m_active; }

private:
    bool m_active;
};

} // namespace vc::testing
