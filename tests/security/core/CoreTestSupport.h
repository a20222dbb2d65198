#pragma once

#include "security/Bytes.h"
#include "security/KeyValueStore.h"
#include "security/OpenSslHandles.h"

#include <map>
#include <string>
#include <variant>

namespace vc::test {

// Keys and certificates made with OpenSSL for the cases that need a particular kind.
openssl::KeyPtr makeKey(const char* curve = "P-256");
openssl::KeyPtr makeRsaKey();
openssl::KeyPtr publicOnly(EVP_PKEY* key);
// A certificate over the key whose SubjectPublicKeyInfo carries the compressed point.
Bytes compressedPointCertificate(EVP_PKEY* key);
// A minimal self-signed certificate with the given subject common names, in order.
Bytes certificateWithCommonNames(EVP_PKEY* key, const std::vector<std::string>& commonNames);
openssl::CertificatePtr parseCertificate(const Bytes& der);
Bytes toDer(X509* certificate);
std::string hex(const Bytes& bytes);
Bytes fromHex(std::string_view hex);

// A folder of its own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// User defaults in memory, with the types kept apart as the real ones keep them.
class InMemoryKeyValueStore final : public KeyValueStore {
public:
    using Value = std::variant<std::string, bool, Bytes, double>;

    std::optional<std::string> readError() const override { return m_readError; }
    std::optional<std::string> stringValue(const std::string& key) const override;
    bool boolValue(const std::string& key) const override;
    std::optional<Bytes> dataValue(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override { m_values[key] = value; }
    void setBool(const std::string& key, bool value) override { m_values[key] = value; }
    void setData(const std::string& key, const Bytes& value) override { m_values[key] = value; }
    void remove(const std::string& key) override { m_values.erase(key); }

    void setRaw(const std::string& key, Value value) { m_values[key] = std::move(value); }
    void setReadError(std::optional<std::string> error) { m_readError = std::move(error); }
    bool contains(const std::string& key) const { return m_values.count(key) > 0; }
    const std::map<std::string, Value>& values() const { return m_values; }

private:
    std::map<std::string, Value> m_values;
    std::optional<std::string> m_readError;
};

} // namespace vc::test
