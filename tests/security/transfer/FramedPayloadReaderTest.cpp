/*
 * Checks the 16-byte frame header and the reader that collects one framed payload from a stream.
 * Small helpers build headers, payloads and broken variants of them. Tables then run each input
 * through the reader under several ways of cutting it, and compare the final state with the
 * expected one. Bytes reach the reader either through consume() or by being written into the room
 * payloadTarget() offers and reported with commitPayload(); finish() marks the end of the stream.
 * Each reader serves one stream, so the tests make a new one for every run.
 */
#include "security/transfer/FramedPayloadReader.h"
#include "security/transfer/SecureFrame.h"

#include <gtest/gtest.h>

#include <random>

namespace vc {

// GoogleTest finds this by argument-dependent lookup when an expectation on a State fails, so it
// has to stay in namespace vc, outside the unnamed one. It prints a payload's size rather than its
// bytes, because some payloads here run to megabytes.
void PrintTo(const FramedPayloadReader::State& state, std::ostream* out)
{
    switch (state.kind()) {
    case FramedPayloadReader::State::Kind::complete:
        *out << "complete(" << state.payload()->size() << " bytes)";
        break;
    case FramedPayloadReader::State::Kind::reject:
        *out << "reject(" << SecureFrame::statusName(state.status()) << ")";
        break;
    case FramedPayloadReader::State::Kind::needMore:
        *out << "needMore";
        break;
    }
}

namespace {

using Status = SecureFrame::Status;
using State = FramedPayloadReader::State;
using HeaderError = SecureFrame::HeaderError;
using Kind = HeaderError::Kind;

// Takes ints so that values such as 0xEE can stand in braces next to character literals; the cast
// keeps the low eight bits.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The length is only announced: nothing ties it to the bytes a test puts behind the header, which
// is how short, overlong and oversized frames are made.
Bytes headerWithLength(std::uint64_t length)
{
    return SecureFrame::header(length);
}

// The first argument is a copy that grows and is returned, so one header or frame can serve
// several cases unchanged.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, a value returns only after 256
// positions, so a payload shifted by a few bytes or with a chunk misplaced by less than that
// compares unequal.
Bytes filler(std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

TEST(SecureFrame, HeaderLayoutIsMagicVersionZerosAndBigEndianLength)
{
    EXPECT_EQ(SecureFrame::header(1), bytes({0x56, 0x4C, 0x4D, 0x43, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Eight different length bytes show the order of every one of them; a length of 1 alone would
    // only place the last.
    EXPECT_EQ(SecureFrame::header(0x0102030405060708ULL),
              bytes({0x56, 0x4C, 0x4D, 0x43, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(SecureFrame::framed(bytes({9, 8})), concat(SecureFrame::header(2), bytes({9, 8})));
}

// Where an input breaks two rules, the expected error is that of the rule checked first, which
// fixes the order: size, magic, version, then reserved bytes.
TEST(SecureFrame, ParseHeaderChecksInOrder)
{
    const Bytes good = headerWithLength(300);
    // Gives a copy of the valid header with one byte replaced, so each case differs from a good
    // header in that place alone.
    auto with = [&](std::size_t index, int value) {
        Bytes b = good;
        b[index] = static_cast<std::uint8_t>(value);
        return b;
    };
    struct Case {
        const char* why;
        Bytes input;
        std::variant<std::uint64_t, HeaderError> expected;
    };
    // Breaks both the version and the reserved bytes. Expecting unsupportedVersion(2) would fail
    // if byte 6 were looked at before byte 4.
    Bytes versionTwoReserved = with(4, 2);
    versionTwoReserved[6] = 9;
    Bytes shortBadMagic = with(0, 'X');
    shortBadMagic.resize(15);
    // The expected value is a variant: the announced length on success, the error otherwise. A
    // length with the top bit set still parses, since the header check knows no maximum; that
    // limit belongs to the reader.
    const Case cases[] = {
        {"a valid header", good, std::uint64_t{300}},
        {"bytes beyond the header are ignored", concat(good, bytes({0xff, 0xff})), std::uint64_t{300}},
        {"15 bytes", Bytes(good.begin(), good.end() - 1), HeaderError::of(Kind::tooShort)},
        {"wrong magic and too short is too short", shortBadMagic, HeaderError::of(Kind::tooShort)},
        {"wrong magic", with(3, 'D'), HeaderError::of(Kind::badMagic)},
        {"version 0", with(4, 0), HeaderError::unsupportedVersion(0)},
        {"version checked before reserved bytes", versionTwoReserved, HeaderError::unsupportedVersion(2)},
        {"reserved byte 5", with(5, 1), HeaderError::of(Kind::reservedBytesNotZero)},
        {"reserved byte 7", with(7, 0x80), HeaderError::of(Kind::reservedBytesNotZero)},
        {"zero length", headerWithLength(0), HeaderError::of(Kind::zeroLength)},
        {"top bit of the length", headerWithLength(0x8000000000000000ULL), std::uint64_t{0x8000000000000000ULL}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecureFrame::parseHeader(c.input), c.expected) << c.why;
    // The version number takes part in the comparison. Without that, the version cases above would
    // pass whatever number was reported.
    EXPECT_NE(HeaderError::unsupportedVersion(2), HeaderError::unsupportedVersion(3));
}

TEST(SecureFrame, StatusFromRawAndNames)
{
    EXPECT_EQ(SecureFrame::statusFromRaw(0), Status::accepted);
    EXPECT_EQ(SecureFrame::statusFromRaw(3), Status::busy);
    // 4 lies just past busy, and 255 is the largest value a byte can hold; both must give no
    // status rather than a made-up one.
    EXPECT_EQ(SecureFrame::statusFromRaw(4), std::nullopt);
    EXPECT_EQ(SecureFrame::statusFromRaw(255), std::nullopt);
    EXPECT_EQ(SecureFrame::statusName(Status::accepted), "accepted");
    EXPECT_EQ(SecureFrame::statusName(Status::tooLarge), "tooLarge");
    EXPECT_EQ(SecureFrame::statusName(Status::invalid), "invalid");
    EXPECT_EQ(SecureFrame::statusName(Status::busy), "busy");
}

// How one byte string is cut into chunks; the reader's answer must not depend on it.
using Split = std::vector<std::size_t>;
// The chunks joined together are always the input again, and none is empty. An empty input gives
// no chunks at all, so consume() is then never called. A pattern that matches no branch, as
// "whole" does, yields a single chunk. The fixed seed makes a failing random split repeatable.
std::vector<Bytes> cut(const Bytes& input, const char* pattern, unsigned seed)
{
    std::vector<Bytes> chunks;
    const std::string how = pattern;
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t size = input.size() - at;
        // Every branch caps its size at what is left, so the last chunk may be smaller.
        // "headerThenRest" cuts at byte 16; "random" takes 1 to 9 bytes, which often splits the
        // header and crosses from it into the payload.
        if (how == "bytewise")
            size = 1;
        else if (how == "pairs")
            size = std::min<std::size_t>(2, size);
        else if (how == "headerThenRest")
            size = at < 16 ? std::min<std::size_t>(16 - at, size) : size;
        else if (how == "random")
            size = std::min<std::size_t>(1 + random() % 9, size);
        chunks.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return chunks;
}

// One row of the split table.
struct ReaderCase {
    const char* why;
    std::int64_t maximum;
    Bytes input;
    bool finishAfter; // the stream ends after the input
    State expected;
    // Bytes counted when the input arrives as one chunk, header included: 16 + 10 = 26 for the
    // ten-byte frame. -1 leaves the count unchecked.
    std::int64_t expectedConsumed;
};

TEST(FramedPayloadReader, SameAnswerWhateverTheSplit)
{
    const Bytes payload10 = filler(10);
    const Bytes frame10 = concat(headerWithLength(10), payload10);
    Bytes badReserved = headerWithLength(4);
    badReserved[5] = 1;
    // Version 2 together with a non-zero reserved byte. The reader answers with the same status
    // for either fault, so this row checks only that the frame is refused.
    Bytes versionTwo = headerWithLength(4);
    versionTwo[4] = 2;
    versionTwo[7] = 1;
    // Wraps the bytes in a new buffer, so the expectation can hold only if two complete states are
    // compared by content and not by pointer.
    const auto complete = [](const Bytes& b) { return State::complete(std::make_shared<const Bytes>(b)); };

    const ReaderCase cases[] = {
        {"a whole frame", 100, frame10, false, complete(payload10), 26},
        {"a whole frame, then the end", 100, frame10, true, complete(payload10), 26},
        {"header 1 byte short", 100, Bytes(frame10.begin(), frame10.begin() + 15), false, State::needMore(), 15},
        {"header 1 byte short, then the end", 100, Bytes(frame10.begin(), frame10.begin() + 15), true,
         State::reject(Status::invalid), 15},
        {"nothing, then the end", 100, {}, true, State::reject(Status::invalid), 0},
        {"payload cut short", 100, Bytes(frame10.begin(), frame10.end() - 1), false, State::needMore(), 25},
        {"payload cut short, then the end", 100, Bytes(frame10.begin(), frame10.end() - 1), true,
         State::reject(Status::invalid), 25},
        {"length equal to the maximum", 10, frame10, false, complete(payload10), 26},
        {"length one above the maximum", 9, frame10, false, State::reject(Status::tooLarge), -1},
        {"maximum 0 refuses every frame", 0, concat(headerWithLength(1), bytes({1})), false,
         State::reject(Status::tooLarge), -1},
        {"top bit of the length is too large, not negative", SecureFrame::defaultMaximumPayloadLength,
         headerWithLength(0x8000000000000001ULL), false, State::reject(Status::tooLarge), 16},
        {"more bytes than announced", 100, concat(frame10, bytes({0xEE})), false, State::reject(Status::invalid), -1},
        {"a second frame behind the first", 100, concat(frame10, frame10), false, State::reject(Status::invalid), -1},
        {"bad magic", 100, concat(bytes({'V', 'L', 'M', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), bytes({5})), false,
         State::reject(Status::invalid), -1},
        {"version 2 with reserved bytes", 100, versionTwo, false, State::reject(Status::invalid), 16},
        {"reserved bytes not zero", 100, concat(badReserved, filler(4)), false, State::reject(Status::invalid), -1},
        {"zero length", 100, headerWithLength(0), true, State::reject(Status::invalid), 16},
    };
    for (const auto& c : cases) {
        for (const char* pattern : {"whole", "bytewise", "pairs", "headerThenRest", "random"}) {
            for (unsigned seed : {1u, 2u, 3u}) {
                FramedPayloadReader reader(c.maximum);
                // Stands as the answer when there are no chunks; with an empty input, only
                // finish() changes it.
                State state = State::needMore();
                // Feeding goes on after a decision, so a refusal made early, such as on the
                // sixteenth byte, has to survive all later chunks. Only the last state is
                // compared.
                for (const auto& chunk : cut(c.input, pattern, seed))
                    state = reader.consume(chunk);
                if (c.finishAfter)
                    state = reader.finish();
                EXPECT_EQ(state, c.expected) << c.why << " / " << pattern << " / seed " << seed;
                // Where the answer came mid-stream, the count depends on the split; only a full
                // consumption has one right count.
                if (c.expectedConsumed >= 0 && std::string(pattern) == "whole") {
                    EXPECT_EQ(reader.bytesConsumed(), c.expectedConsumed) << c.why;
                }
                // Only the random pattern uses the seed; for the others, further seeds would
                // repeat the same run.
                if (std::string(pattern) != "random")
                    break;
            }
        }
    }
}

// The announced 5 bytes exceed the maximum of 4, but that can be told only once the last length
// byte is in. The refusal must then come at once, without waiting for payload, and no expected
// length is reported.
TEST(FramedPayloadReader, HeaderByteByByteDecidesOnTheSixteenth)
{
    FramedPayloadReader reader(4);
    const Bytes header = headerWithLength(5);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(reader.consume(Bytes{header[i]}), State::needMore()) << i;
    EXPECT_EQ(reader.consume(Bytes{header[15]}), State::reject(Status::tooLarge));
    EXPECT_EQ(reader.bytesConsumed(), 16);
    EXPECT_FALSE(reader.expectedPayloadLength());
}

TEST(FramedPayloadReader, OverrunDropsWhatWasCollectedAndCountsTheExcess)
{
    FramedPayloadReader reader(100);
    EXPECT_EQ(reader.consume(headerWithLength(10)), State::needMore());
    EXPECT_EQ(reader.expectedPayloadLength(), 10);
    EXPECT_EQ(reader.consume(filler(6)), State::needMore());
    EXPECT_EQ(reader.consume(filler(5)), State::reject(Status::invalid));
    // 16 header bytes, 6 and then 5 of payload: 27, one more than the frame's 26. The chunk that
    // overruns is counted whole.
    EXPECT_EQ(reader.bytesConsumed(), 27);
    // Nothing handed in after the decision counts, and the answer stays.
    EXPECT_EQ(reader.consume(filler(3)), State::reject(Status::invalid));
    EXPECT_EQ(reader.finish(), State::reject(Status::invalid));
    EXPECT_EQ(reader.bytesConsumed(), 27);
}

TEST(FramedPayloadReader, EmptyChunkChangesNothing)
{
    FramedPayloadReader reader(100);
    EXPECT_EQ(reader.consume({}), State::needMore());
    EXPECT_EQ(reader.bytesConsumed(), 0);
    const Bytes header = headerWithLength(2);
    // Stops inside the header, so the empty chunk that follows meets a partly read one. The stream
    // then ends 6 bytes short of a header, which finish() refuses.
    reader.consume(std::span(header).first(10));
    EXPECT_EQ(reader.consume({}), State::needMore());
    EXPECT_EQ(reader.bytesConsumed(), 10);
    EXPECT_EQ(reader.finish(), State::reject(Status::invalid));
}

// finish() may be called repeatedly on a complete payload and gives the same state. Any consume()
// after completion turns it into a refusal, even with an empty chunk, which before completion
// changes nothing. The count stays at 16 + 3 = 19.
TEST(FramedPayloadReader, AnythingAfterCompleteIsInvalidButFinishAloneKeepsIt)
{
    const Bytes frame = concat(headerWithLength(3), bytes({1, 2, 3}));
    {
        FramedPayloadReader reader(10);
        const State done = reader.consume(frame);
        ASSERT_TRUE(done.isComplete());
        EXPECT_EQ(*done.payload(), bytes({1, 2, 3}));
        EXPECT_EQ(reader.finish(), done);
        EXPECT_EQ(reader.finish(), done);
    }
    {
        FramedPayloadReader reader(10);
        reader.consume(frame);
        EXPECT_EQ(reader.consume({}), State::reject(Status::invalid)) << "even an empty chunk";
        EXPECT_EQ(reader.finish(), State::reject(Status::invalid));
        EXPECT_EQ(reader.bytesConsumed(), 19);
    }
}

TEST(FramedPayloadReader, CompletedPayloadIsSharedNotCopied)
{
    FramedPayloadReader reader(1 << 22);
    // 3 MiB under a maximum of 4 MiB, fed below as 48 chunks of 65536 bytes.
    const Bytes payload = filler(3 << 20); // grows past the first reservation
    reader.consume(headerWithLength(payload.size()));
    State state = State::needMore();
    for (std::size_t at = 0; at < payload.size(); at += 65536)
        state = reader.consume(std::span(payload).subspan(at, std::min<std::size_t>(65536, payload.size() - at)));
    ASSERT_TRUE(state.isComplete());
    EXPECT_EQ(*state.payload(), payload);
    // Compares addresses: finish() must hand out the very buffer consume() returned, so a large
    // payload is not duplicated.
    EXPECT_EQ(reader.finish().payload().get(), state.payload().get());
    // Growth is capped at the announced length: a full frame holds no spare room.
    EXPECT_EQ(state.payload()->capacity(), payload.size());
}

// Drives the reader as the receive operation does: reads of at most `read` bytes, straight into
// the payload while the reader offers room, through consume() otherwise. The in-place reads
// write only part of the room now and then, as a connection may.
State readInPlace(FramedPayloadReader& reader, const Bytes& input, std::size_t read, unsigned seed)
{
    std::mt19937 random(seed);
    State state = State::needMore();
    std::size_t at = 0;
    // Ends at the first decision, so input may be left over. A caller that wants the end of the
    // stream told must call finish() itself.
    while (at < input.size() && state.isNeedMore()) {
        if (auto target = reader.payloadTarget(read)) {
            EXPECT_EQ(target->maximum, read);
            // The offset counts payload bytes only. With reads of 65536, the first goes through
            // consume() and brings 16 header and 65520 payload bytes; the next room then starts at
            // 65520, and 65520 + 16 is the input position 65536.
            EXPECT_EQ(target->offset + static_cast<std::size_t>(SecureFrame::headerLength), at);
            // About one read in three brings 1 to `read` bytes, the others the full amount, capped
            // by what is left of the input.
            const std::size_t n = std::min(random() % 3 == 0 ? 1 + random() % read : read, input.size() - at);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n,
                        target->storage->begin() + static_cast<std::ptrdiff_t>(target->offset));
            // The copy alone tells the reader nothing; only the number given here makes those
            // bytes part of the payload.
            state = reader.commitPayload(n);
            at += n;
            continue;
        }
        // Covers the header and the last stretch of payload, where the reader offers no room.
        // Bytes beyond the announced length arrive this way too, and so are noticed.
        const std::size_t n = std::min(read, input.size() - at);
        state = reader.consume(std::span(input).subspan(at, n));
        at += n;
    }
    return state;
}

TEST(FramedPayloadReader, InPlaceReadsGiveTheSameAnswersAsChunks)
{
    constexpr std::size_t read = 65536;
    // Not a multiple of the read size, so the payload does not end on a full read.
    const Bytes small = filler(3 * read + 5);
    const Bytes large = filler(FramedPayloadReader::hugePageThreshold + 3 * read + 11);
    const auto complete = [](const Bytes& b) { return State::complete(std::make_shared<const Bytes>(b)); };
    struct Case {
        const char* why;
        Bytes input;
        bool finishAfter;
        State expected;
    };
    const Case cases[] = {
        {"a payload of a few reads", concat(headerWithLength(small.size()), small), false, complete(small)},
        {"a payload large enough to be prefaulted", concat(headerWithLength(large.size()), large), false,
         complete(large)},
        {"one byte too many in the last read", concat(concat(headerWithLength(small.size()), small), bytes({0xEE})),
         false, State::reject(Status::invalid)},
        {"one byte too many after a large payload",
         concat(concat(headerWithLength(large.size()), large), bytes({0xEE})), false, State::reject(Status::invalid)},
        {"the stream ends one byte short", concat(headerWithLength(large.size()), Bytes(large.begin(), large.end() - 1)),
         true, State::reject(Status::invalid)},
    };
    for (const auto& c : cases) {
        // Prefaulting may change how memory is obtained but not the answer, so both settings must
        // give the same states.
        for (const auto prefault : {FramedPayloadReader::Prefault::whenLarge, FramedPayloadReader::Prefault::never}) {
            for (unsigned seed : {1u, 2u}) {
                FramedPayloadReader reader(SecureFrame::defaultMaximumPayloadLength, prefault);
                State state = readInPlace(reader, c.input, read, seed);
                if (c.finishAfter)
                    state = reader.finish();
                EXPECT_EQ(state, c.expected) << c.why << " / prefault " << (prefault == FramedPayloadReader::Prefault::never ? "never" : "when large") << " / seed " << seed;
                if (state.isComplete()) {
                    EXPECT_EQ(reader.bytesConsumed(), static_cast<std::int64_t>(c.input.size())) << c.why;
                    // Room is handed out ahead of the data, yet the finished payload must be
                    // neither longer nor hold more memory than announced.
                    EXPECT_EQ(state.payload()->capacity(), state.payload()->size()) << c.why << ": no spare room";
                }
            }
        }
    }
}

TEST(FramedPayloadReader, OffersRoomOnlyInsideThePayloadAndNeverForTheLastRead)
{
    const Bytes payload = filler(200000);
    const Bytes frame = concat(headerWithLength(payload.size()), payload);
    FramedPayloadReader reader(SecureFrame::defaultMaximumPayloadLength);
    EXPECT_FALSE(reader.payloadTarget(65536)) << "no header yet";
    reader.consume(std::span(frame).first(10));
    EXPECT_FALSE(reader.payloadTarget(65536)) << "header incomplete";
    // Completes the 16 header bytes exactly, with no payload yet; from here on room can be
    // offered.
    reader.consume(std::span(frame).subspan(10, 6));
    EXPECT_FALSE(reader.payloadTarget(0)) << "no room asked for";
    // With 200000 bytes outstanding, a read of 200000 could finish the payload and gets no room,
    // while one of 199999 below must leave at least a byte and does.
    EXPECT_FALSE(reader.payloadTarget(payload.size())) << "a read that may reach the end goes through consume()";
    auto target = reader.payloadTarget(payload.size() - 1);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->offset, 0u);
    EXPECT_GE(target->storage->size(), payload.size() - 1);
    EXPECT_EQ(reader.commitPayload(0), State::needMore()) << "a read that brought nothing";
    EXPECT_EQ(reader.bytesConsumed(), 16);

    // Mixes both ways in: after these 5 bytes through consume(), the next room has to begin at
    // offset 5 or it would overwrite them.
    reader.consume(std::span(frame).subspan(16, 5));
    target = reader.payloadTarget(1000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->offset, 5u) << "room follows what consume() kept";
    // Passes the rest from byte 21, that is 16 + 5, while the room for 1000 bytes is still open
    // and uncommitted. The payload must come out whole, with no gap where that room was.
    EXPECT_EQ(reader.consume(std::span(frame).subspan(21)), State::complete(std::make_shared<const Bytes>(payload)))
        << "room handed out but not used is given back";
    EXPECT_FALSE(reader.payloadTarget(1000)) << "after the outcome";
}

// The constructor has to end the process rather than return or throw. GoogleTest runs the
// statement in a child process, so the other tests go on.
TEST(FramedPayloadReaderDeathTest, NegativeMaximumStopsTheProgram)
{
    EXPECT_DEATH(FramedPayloadReader(-1), "");
}

} // namespace
} // namespace vc
