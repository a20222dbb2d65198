#pragma once

#include "security/KeyValueStore.h"

namespace vc {

class UserDefaults;

// The secure core's view of a program's user defaults.
class UserDefaultsKeyValueStore final : public KeyValueStore {
public:
    // The defaults must outlive this store.
    explicit UserDefaultsKeyValueStore(UserDefaults& defaults);

    // The defaults' own read error: which file, and why.
    std::optional<std::string> readError() const override;
    // Text values only; other types read as none.
    std::optional<std::string> stringValue(const std::string& key) const override;
    bool boolValue(const std::string& key) const override;
    // Data values only.
    std::optional<Bytes> dataValue(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void setData(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;

private:
    UserDefaults& m_defaults;
};

} // namespace vc
