#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vc {

// The least a transfer must average over a sliding window of time. A peer that sends a byte
// now and then never trips an idle limit, yet holds its place for as long as the total limit
// lets it; this rule frees the place once a whole window went by below the rate.
struct MinimumRate {
    std::int64_t bytesPerSecond;
    std::chrono::milliseconds window;

    // What a window must carry at least.
    std::int64_t bytesPerWindow() const;
};

// Counts a transfer's bytes against a MinimumRate. The window is cut into steps: the owner
// counts what arrives with received() and calls endStep() every step() on its own clock, so the
// check itself keeps no time and a virtual clock drives it as well as a real one.
class MinimumRateCheck {
public:
    static constexpr int stepsPerWindow = 12;

    explicit MinimumRateCheck(MinimumRate rate);

    std::chrono::nanoseconds step() const;
    void received(std::int64_t bytes);
    // Closes the current step. True once a whole window has passed since the check began and
    // the last window's steps together carried less than the rate asks.
    bool endStep();

private:
    MinimumRate m_rate;
    std::array<std::int64_t, stepsPerWindow> m_steps{};
    std::size_t m_current = 0;
    int m_stepsEnded = 0;
    std::int64_t m_inWindow = 0;
};

} // namespace vc
