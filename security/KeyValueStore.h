#pragma once

#include "security/Bytes.h"

#include <optional>
#include <string>

namespace vc {

// The few user-defaults operations the library needs, so that it builds without the
// application's settings layer; the programs adapt their user defaults onto it.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    // Why the stored values cannot be read at all (a damaged or unreadable file, say); none while
    // they can. The readers below then answer as for absent keys, which a caller that must not
    // mistake "could not read" for "absent" (the device identifier) checks here first. A store
    // that does not exist yet is empty, not an error.
    virtual std::optional<std::string> readError() const = 0;

    // The text stored under the key; none when the key is absent or holds no text.
    virtual std::optional<std::string> stringValue(const std::string& key) const = 0;
    // False when the key is absent.
    virtual bool boolValue(const std::string& key) const = 0;
    // The bytes stored under the key as a data value; none for an absent key or another type.
    virtual std::optional<Bytes> dataValue(const std::string& key) const = 0;

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setData(const std::string& key, const Bytes& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

} // namespace vc
