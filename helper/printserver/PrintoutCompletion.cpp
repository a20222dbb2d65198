#include "helper/printserver/PrintoutCompletion.h"

#include <atomic>

namespace vc {

class PrintoutCompletion::Once {
public:
    explicit Once(Report report) : m_report(std::move(report)) {}
    ~Once()
    {
        // The last copy went uncalled: nobody will report any more, so the action failed.
        report(false);
    }
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    void report(bool success)
    {
        if (m_reported.exchange(true))
            return;
        // Moved out first: the report may drop the last other copy of this completion.
        const Report report = std::move(m_report);
        if (report)
            report(success);
    }
    bool reported() const { return m_reported.load(); }

private:
    Report m_report;
    std::atomic<bool> m_reported{false};
};

PrintoutCompletion::PrintoutCompletion() : PrintoutCompletion(Report()) {}

PrintoutCompletion::PrintoutCompletion(Report report) : m_once(std::make_shared<Once>(std::move(report))) {}

void PrintoutCompletion::operator()(bool success) const
{
    // Held here too: the report may destroy this very copy (a callback that owned it).
    const std::shared_ptr<Once> once = m_once;
    // A moved-from completion has handed its report on.
    if (once)
        once->report(success);
}

bool PrintoutCompletion::hasReported() const { return !m_once || m_once->reported(); }

PrintoutTurn::PrintoutTurn(std::function<void()> end)
    : m_end([end = std::move(end)](bool) {
        if (end)
            end();
    })
{
}

void PrintoutTurn::operator()() const { m_end(true); }

} // namespace vc
