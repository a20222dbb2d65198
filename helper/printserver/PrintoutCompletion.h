#pragma once

#include <functional>
#include <memory>

namespace vc {

// What a printout's action reports when it ends. Every path through an action (an alert that
// is answered, a panel that is cancelled, a job that fails, a print server that goes away with
// an alert still up) ends in exactly one report, by construction rather than by care:
//  - the copies of one completion share one report, so handing it to several callbacks cannot
//    make it report twice: the first call is reported and every later one is ignored;
//  - when the last copy goes without having been called, the action is reported as failed, so a
//    callback that is dropped can never leave a printout's copy in "Incoming" for good.
// Copyable, so that it fits the std::function callbacks of the presenter and the job queue.
class PrintoutCompletion {
public:
    using Report = std::function<void(bool success)>;

    // Reports to nobody.
    PrintoutCompletion();
    explicit PrintoutCompletion(Report report);

    // The first call reports success; later calls (and calls on a copy) do nothing.
    void operator()(bool success) const;
    bool hasReported() const;

private:
    class Once;
    std::shared_ptr<Once> m_once;
};

// The end of a printout's turn with the user's attention (see PrintServer): the first call
// ends it and later ones are ignored, and the last copy going uncalled (an alert whose callback
// was dropped) ends it too, so the printouts waiting behind it are never held up for good.
class PrintoutTurn {
public:
    // Ends nothing.
    PrintoutTurn() = default;
    explicit PrintoutTurn(std::function<void()> end);

    void operator()() const;

private:
    PrintoutCompletion m_end;
};

} // namespace vc
