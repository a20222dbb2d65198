#include "helper/printserver/PrintoutCompletion.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vc;

namespace {

// What an action does with the completion it was handed.
using Script = std::function<void(PrintoutCompletion)>;

} // namespace

// Whatever an action does with its completion, the printout hears exactly one outcome: a copy
// in "Incoming" deleted twice could take a later printout's copy that got the freed name, one
// never deleted stays until the purge.
TEST(PrintoutCompletion, ReportsExactlyOnceWhateverTheActionDoes)
{
    const struct {
        Script script;
        bool reported;
        const char* why;
    } cases[] = {
        {[](PrintoutCompletion done) { done(true); }, true, "called once"},
        {[](PrintoutCompletion done) { done(false); }, false, "a failure is reported as such"},
        {[](PrintoutCompletion done) {
             done(false);
             done(true);
         },
         false, "a second call, as after a failed save's Try Again, is ignored"},
        {[](PrintoutCompletion done) {
             const PrintoutCompletion copy = done;
             copy(true);
             done(false);
         },
         true, "a copy shares the one report"},
        {[](PrintoutCompletion) {}, false, "dropped uncalled: the action failed"},
        {[](PrintoutCompletion done) {
             std::vector<PrintoutCompletion> callbacks(3, done);
             done = PrintoutCompletion();
             callbacks.clear();
         },
         false, "the last of several copies dropped uncalled"},
        {[](PrintoutCompletion done) {
             PrintoutCompletion taken = std::move(done);
             done(true);   // moved from: nothing to report
             taken(false);
         },
         false, "a moved-from completion reports nothing"},
    };
    for (const auto& c : cases) {
        std::vector<bool> reports;
        c.script(PrintoutCompletion([&](bool success) { reports.push_back(success); }));
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports.front(), c.reported) << c.why;
    }
}

// A report that drops the last other copy of its own completion (the save panel's callback
// holding it, say) must neither report again nor touch freed state.
TEST(PrintoutCompletion, AReportThatDropsTheLastCopyReportsOnce)
{
    int reports = 0;
    auto holder = std::make_unique<std::optional<PrintoutCompletion>>();
    PrintoutCompletion done([&](bool) {
        ++reports;
        holder->reset();
    });
    holder->emplace(done);
    done = PrintoutCompletion();
    (**holder)(true);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(holder->has_value());
}

// A turn ends once: answered, or dropped by a presenter that never answers, the printouts
// behind it get theirs; a second end must not hand out a second turn while one is taken.
TEST(PrintoutTurn, EndsOnceAnsweredOrDropped)
{
    int ends = 0;
    {
        const PrintoutTurn turn([&] { ++ends; });
        const PrintoutTurn copy = turn;
        copy();
        turn();
    }
    EXPECT_EQ(ends, 1) << "answered twice";
    {
        const PrintoutTurn turn([&] { ++ends; });
    }
    EXPECT_EQ(ends, 2) << "dropped unanswered";
}
