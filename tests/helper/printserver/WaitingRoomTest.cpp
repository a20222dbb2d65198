/*
 * Checks the two limits of a WaitingRoom, places and bytes, and when a reservation is given back.
 * Each case fills a fresh room through reserve, which returns a shared place or null, and keeps
 * the places alive while the next request is judged. Dropping the last copy of a place is what
 * frees it.
 */
#include "helper/WaitingRoom.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vc;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

// The room the helper runs with: eight printouts and 1 GiB in all, the one being answered
// included; a place comes back when the last copy of it goes.
TEST(WaitingRoom, HoldsEightPrintoutsAndOneGibibyteAtMost)
{
    const struct {
        std::vector<qint64> taken;
        qint64 next;
        bool fits;
        const char* why;
    } cases[] = {
        {{}, 0, true, "an empty room"},
        {{1, 1, 1, 1, 1, 1, 1}, 1, true, "the eighth"},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 0, false, "a ninth, however small"},
        {{256 * kMiB, 256 * kMiB, 256 * kMiB}, 256 * kMiB, true, "four of the largest printouts fill 1 GiB exactly"},
        {{256 * kMiB, 256 * kMiB, 256 * kMiB, 256 * kMiB}, 1, false, "one byte past 1 GiB"},
        {{}, 1024 * kMiB + 1, false, "more than the whole room"},
    };
    for (const auto& c : cases) {
        WaitingRoom room;
        std::vector<std::shared_ptr<WaitingPlace>> places;
        for (const qint64 bytes : c.taken) {
            places.push_back(room.reserve(bytes));
            ASSERT_NE(places.back(), nullptr) << c.why;
        }
        const std::shared_ptr<WaitingPlace> next = room.reserve(c.next);
        EXPECT_EQ(next != nullptr, c.fits) << c.why;
        // A refused request must leave no trace: after eight places the count stays 8, while a
        // granted eighth takes it from 7 to 8.
        EXPECT_EQ(room.printouts(), int(c.taken.size()) + (c.fits ? 1 : 0)) << c.why;
    }
}

TEST(WaitingRoom, APlaceComesBackWhenItsLastCopyGoes)
{
    WaitingRoom room({2, 100});
    std::shared_ptr<WaitingPlace> first = room.reserve(60);
    const std::shared_ptr<WaitingPlace> second = room.reserve(40);
    ASSERT_TRUE(first && second);
    // Both limits are used up here, 2 of 2 places and 60 + 40 of 100 bytes, so even zero bytes
    // find no place.
    EXPECT_EQ(room.reserve(0), nullptr);

    std::shared_ptr<WaitingPlace> copy = first;
    first.reset();
    EXPECT_EQ(room.reserve(0), nullptr) << "a copy still holds it";
    copy.reset();
    EXPECT_EQ(room.printouts(), 1);
    EXPECT_EQ(room.bytes(), 40);
    // 40 + 61 is 101, one too many although a place is free; 40 + 60 fills the room exactly.
    EXPECT_EQ(room.reserve(61), nullptr) << "the bytes count as well";
    EXPECT_NE(room.reserve(60), nullptr);
}
