// A TXT record as it arrives from the network, read by the parser the service browser uses and
// then into the secure advertisement.
#include "security/SecureTXT.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vc;
    const auto record = TxtRecord::fromWireFormat(std::span(data, size));
    if (!record)
        return 0;
    // What the DNS-SD rules leave in a record: keys that are there, without '=', each once
    // whatever its case (the first is found), in strings a length byte can announce.
    for (const auto& entry : record->entries()) {
        const std::size_t length = entry.key.size() + (entry.value ? 1 + entry.value->size() : 0);
        if (entry.key.empty() || entry.key.find('=') != std::string::npos || length > TxtRecord::maximumEntryLength
            || record->find(entry.key) != &entry)
            std::abort();
    }
    const auto advertisement = SecureTXT::Advertisement::fromTxtRecord(*record);
    for (const auto& field : {advertisement.keyID, advertisement.identifier, advertisement.type}) {
        if (!field)
            continue;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(field->data()), field->size());
        // A present field is non-empty, valid UTF-8 and already trimmed.
        if (field->empty() || !SecureTXT::isValidUTF8(bytes) || SecureTXT::trimmedValue(bytes) != *field)
            std::abort();
    }
    // The dictionary form of the same entries says the same, unless a key differs from its
    // known spelling only in case (the record finds it, an exact dictionary does not).
    static const std::string known[] = {SecureTXT::secureKey, SecureTXT::keyIDKey, SecureTXT::identifierKey,
                                        SecureTXT::typeKey};
    std::map<std::string, Bytes> dictionary;
    bool comparable = true;
    for (const auto& entry : record->entries()) {
        for (const auto& name : known) {
            if (entry.key != name && record->find(name) == &entry)
                comparable = false;
        }
        if (entry.value)
            dictionary.emplace(entry.key, *entry.value);
    }
    if (comparable && SecureTXT::Advertisement::fromTxtDictionary(dictionary) != advertisement)
        std::abort();
    return 0;
}
