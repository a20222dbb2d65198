#pragma once

#include "security/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/mman.h>

namespace vc {

// A payload that is handed on without being copied: a 256 MiB frame must never need twice
// its size while it moves from the reader to the validator and on to the caller.
using SharedBytes = std::shared_ptr<const Bytes>;

// A window into shared bytes, so that a sender can hand a connection one chunk of a payload
// without copying the chunk out of it.
struct ByteSlice {
    SharedBytes storage;
    std::size_t offset = 0;
    std::size_t size = 0;

    static ByteSlice of(Bytes bytes)
    {
        auto shared = std::make_shared<const Bytes>(std::move(bytes));
        const std::size_t length = shared->size();
        return ByteSlice{std::move(shared), 0, length};
    }
    const std::uint8_t* data() const { return storage ? storage->data() + offset : nullptr; }
};

// A large buffer about to be filled from end to end: in huge pages where the system offers
// them, it costs a few hundred page faults instead of tens of thousands. Only the whole huge
// pages inside it are advised; a system without them ignores the advice.
inline void adviseHugePages(void* data, std::size_t size)
{
    constexpr std::uintptr_t hugePage = 2 << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (at + size) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace vc
