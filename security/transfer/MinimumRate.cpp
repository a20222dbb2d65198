#include "security/transfer/MinimumRate.h"

#include <algorithm>

namespace vc {

std::int64_t MinimumRate::bytesPerWindow() const
{
    return bytesPerSecond * window.count() / 1000;
}

MinimumRateCheck::MinimumRateCheck(MinimumRate rate) : m_rate(rate) {}

std::chrono::nanoseconds MinimumRateCheck::step() const
{
    // Never zero: a zero step would end steps without time passing.
    return std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(m_rate.window) / stepsPerWindow,
                                              std::chrono::nanoseconds(1));
}

void MinimumRateCheck::received(std::int64_t bytes)
{
    m_steps[m_current] += bytes;
    m_inWindow += bytes;
}

bool MinimumRateCheck::endStep()
{
    ++m_stepsEnded;
    const bool tooSlow = m_stepsEnded >= stepsPerWindow && m_inWindow < m_rate.bytesPerWindow();
    // The oldest step leaves the window; the next one starts empty in its place.
    m_current = (m_current + 1) % m_steps.size();
    m_inWindow -= m_steps[m_current];
    m_steps[m_current] = 0;
    return tooSlow;
}

} // namespace vc
