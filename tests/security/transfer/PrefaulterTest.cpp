/*
 * Checks Prefaulter against real kernel memory. The tests map fresh pages, report the filler's
 * position with filled() and poll faulted() until the expected offset is reached. They then ask
 * the kernel which pages became resident, or check that the bytes are unchanged. Each Prefaulter
 * lives in an inner block, so it is destroyed before the mapping it works on is unmapped.
 */
#include "security/transfer/Prefaulter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace vc {
namespace {

constexpr std::size_t MiB = 1 << 20;

// Fresh anonymous memory in small pages, so that residency can be read page by page.
class FreshMemory {
public:
    explicit FreshMemory(std::size_t size) : m_size(size)
    {
        // A private anonymous mapping has no resident pages until something touches them, so the
        // zero counts in the tests mean that nobody faulted there.
        m_data = static_cast<std::uint8_t*>(
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::madvise(m_data, size, MADV_NOHUGEPAGE);
    }
    ~FreshMemory() { ::munmap(m_data, m_size); }
    std::uint8_t* data() const { return m_data; }

    // How many bytes of [from, to) are resident.
    std::size_t residentBetween(std::size_t from, std::size_t to) const
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // mincore writes one byte per page, so 64 MiB of 4 KiB pages needs 16384 entries. The
        // sizes used here are whole numbers of pages.
        std::vector<unsigned char> pages(m_size / page);
        ::mincore(m_data, m_size, pages.data());
        std::size_t resident = 0;
        // Only the lowest bit of an entry says whether the page is resident; the other bits carry
        // no promise.
        for (std::size_t i = from / page; i < to / page; ++i)
            resident += (pages[i] & 1) ? page : 0;
        return resident;
    }

private:
    std::uint8_t* m_data;
    std::size_t m_size;
};

// Sleeps up to 5000 times for 1 ms, so a reach that never comes fails after some five seconds
// instead of hanging.
bool waitForFaulted(const Prefaulter& prefaulter, std::size_t reach)
{
    for (int i = 0; i < 5000 && prefaulter.faulted() < reach; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return prefaulter.faulted() >= reach;
}

TEST(Prefaulter, FaultsPagesInAWindowAheadOfTheFillerAndNoFurther)
{
    FreshMemory memory(64 * MiB);
    {
        Prefaulter prefaulter(memory.data(), 64 * MiB, 8 * MiB);
        // Filled to 1 MiB with a window of 8 MiB gives a reach of 9 MiB.
        prefaulter.filled(1 * MiB);
        ASSERT_TRUE(waitForFaulted(prefaulter, 9 * MiB));
        EXPECT_EQ(memory.residentBetween(1 * MiB, 9 * MiB), 8 * MiB) << "the window ahead of the filler";
        EXPECT_EQ(memory.residentBetween(0, 1 * MiB), 0u) << "what the filler wrote is the filler's";
        EXPECT_EQ(memory.residentBetween(9 * MiB, 64 * MiB), 0u) << "never past the window";

        // 60 + 8 MiB would be 68 MiB, so the reach is clipped to the end at 64 MiB and only 4 MiB
        // are left to fault.
        prefaulter.filled(60 * MiB);
        ASSERT_TRUE(waitForFaulted(prefaulter, 64 * MiB));
        EXPECT_EQ(memory.residentBetween(60 * MiB, 64 * MiB), 4 * MiB) << "up to the end and not beyond";
        EXPECT_EQ(memory.residentBetween(9 * MiB, 60 * MiB), 0u) << "where the filler ran ahead, it is not followed";
    }
    FreshMemory untouched(16 * MiB);
    {
        // Constructed and destroyed without a call to filled(); the residency is read after the
        // destructor has finished.
        Prefaulter prefaulter(untouched.data(), 16 * MiB, 8 * MiB);
    }
    EXPECT_EQ(untouched.residentBetween(0, 16 * MiB), 0u) << "nothing before the first byte";
}

TEST(Prefaulter, FaultingLeavesTheBytesAsTheyAre)
{
    FreshMemory memory(16 * MiB);
    for (std::size_t i = 0; i < 4 * MiB; ++i)
        memory.data()[i] = static_cast<std::uint8_t>(i * 7);
    {
        // A window over bytes already written: the filler and the prefaulter may overlap.
        Prefaulter prefaulter(memory.data(), 16 * MiB, 16 * MiB);
        // The window is as large as the memory, so it covers both the 4 MiB written above and the
        // 12 MiB never touched.
        prefaulter.filled(1);
        ASSERT_TRUE(waitForFaulted(prefaulter, 16 * MiB));
    }
    for (std::size_t i = 0; i < 4 * MiB; ++i)
        ASSERT_EQ(memory.data()[i], static_cast<std::uint8_t>(i * 7)) << i;
    // Pages that were never written must read as zero; one byte every 4096 samples them without
    // walking 12 MiB.
    for (std::size_t i = 4 * MiB; i < 16 * MiB; i += 4096)
        ASSERT_EQ(memory.data()[i], 0) << i;
}

TEST(Prefaulter, ARefusedFaultLeavesThePagesToTheFiller)
{
    // Memory that cannot be written cannot be faulted in for writing: the request is refused.
    FreshMemory memory(8 * MiB);
    ASSERT_EQ(::mprotect(memory.data(), 8 * MiB, PROT_READ), 0);
    {
        Prefaulter prefaulter(memory.data(), 8 * MiB, 8 * MiB);
        prefaulter.filled(1);
        // faulted() reaches the end although no page became resident, so it tells how far the
        // prefaulter is done, not how much is in memory.
        ASSERT_TRUE(waitForFaulted(prefaulter, 8 * MiB)) << "it gives up instead of trying again";
    }
    EXPECT_EQ(memory.residentBetween(0, 8 * MiB), 0u);
}

} // namespace
} // namespace vc
