// The frame reader against arbitrary bytes. The first input byte chooses how the rest is cut
// into chunks and a small maximum, so that both the split and the limit paths are explored;
// every answer is checked against a one-shot reading of the same bytes, also when the payload
// is read in place wherever the reader offers room.
#include "security/transfer/FramedPayloadReader.h"

#include <algorithm>
#include <cstdlib>

namespace {

using vc::FramedPayloadReader;

FramedPayloadReader::State readAll(std::int64_t maximum, const std::uint8_t* data, std::size_t size, std::size_t step)
{
    FramedPayloadReader reader(maximum);
    auto state = FramedPayloadReader::State::needMore();
    for (std::size_t at = 0; at < size; at += step)
        state = reader.consume(std::span(data + at, std::min(step, size - at)));
    if (reader.bytesConsumed() > static_cast<std::int64_t>(size))
        std::abort();
    return reader.finish();
}

// As a receive does: straight into the payload where the reader offers room, through
// consume() elsewhere.
FramedPayloadReader::State readInPlace(std::int64_t maximum, const std::uint8_t* data, std::size_t size,
                                       std::size_t step)
{
    FramedPayloadReader reader(maximum);
    auto state = FramedPayloadReader::State::needMore();
    for (std::size_t at = 0; at < size && !state.isReject();) {
        const std::size_t n = std::min(step, size - at);
        if (auto target = reader.payloadTarget(step)) {
            if (target->maximum != step || target->offset + target->maximum > target->storage->size())
                std::abort();
            std::copy_n(data + at, n, target->storage->begin() + static_cast<std::ptrdiff_t>(target->offset));
            state = reader.commitPayload(n);
        } else {
            state = reader.consume(std::span(data + at, n));
        }
        at += n;
    }
    if (reader.bytesConsumed() > static_cast<std::int64_t>(size))
        std::abort();
    return reader.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = 1 + (data[0] & 0x1f);
    const std::int64_t maximum = (data[0] & 0x80) ? 64 : 4096;
    ++data;
    --size;

    const auto whole = readAll(maximum, data, size, size == 0 ? 1 : size);
    const auto split = readAll(maximum, data, size, step);
    if (!(whole == split) || !(whole == readInPlace(maximum, data, size, step)))
        std::abort();
    if (whole.isComplete()) {
        const auto parsed = vc::SecureFrame::parseHeader(std::span(data, size));
        if (!std::holds_alternative<std::uint64_t>(parsed) ||
            std::get<std::uint64_t>(parsed) != whole.payload()->size() || size != 16 + whole.payload()->size())
            std::abort();
    }
    return 0;
}
