// The days of use and the newsletter prompt, over real defaults and a clock the test sets.
#include "app/periphery/UsageRecord.h"

#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vc;
using Answer = UsageRecord::NewsletterAnswer;

namespace {

// A fixed point in time from which the tests derive their other dates, so that no result depends
// on the day they run.
const QDateTime monday(QDate(2026, 3, 2), QTime(9, 0));

class UsageRecordTest : public ::testing::Test {
protected:
    // A run of the program: its own process-wide values, the shared defaults and the clock.
    std::unique_ptr<UsageRecord> newRun()
    {
        // The lambda reads the fixture's clock at each call, so moving the clock also affects a
        // run that already exists. The run refers to the fixture's members and must not outlive
        // them.
        return std::make_unique<UsageRecord>(defaults(), [this] { return clock; });
    }
    UserDefaults& defaults() { return library.defaults(); }

    test::Library library;
    QDateTime clock = monday;
};

TEST_F(UsageRecordTest, eachCalendarDayCountsOnceAndRemembersThePreviousOne)
{
    const QDateTime tuesday = monday.addDays(1).addSecs(-8 * 3600 - 1); // one second after midnight
    auto run = newRun();
    // Rows build on each other through the shared defaults. Later use on the same day does not
    // move the stored date: it stays at Monday 09:00. A run that starts on a counted day has no
    // previous date, since only counting a new day supplies one. Days without use are not counted,
    // so Friday is the third day, not the fifth.
    const struct {
        QDateTime at;
        bool newRun;
        qint64 days;
        QDateTime lastActive;
        std::optional<QDateTime> previous;
        const char* reason;
    } steps[] = {
        {monday, false, 1, monday, std::nullopt, "first launch: nothing before"},
        {monday.addSecs(8 * 3600), false, 1, monday, std::nullopt, "the same day"},
        {monday.addSecs(8 * 3600), true, 1, monday, std::nullopt, "a second run on a day already counted"},
        {tuesday, true, 2, tuesday, monday, "the next day, just after midnight"},
        {monday.addDays(4), true, 3, monday.addDays(4), tuesday, "days later"},
    };
    for (const auto& step : steps) {
        clock = step.at;
        // A new run has to replace the old one before the day is recorded, because the previous
        // date is kept per run and not read back from the defaults.
        if (step.newRun)
            run = newRun();
        run->recordActiveDay();
        EXPECT_EQ(run->daysActivelyUsed(), step.days) << step.reason;
        EXPECT_EQ(run->previousDateUsed(), step.previous) << step.reason;
        EXPECT_EQ(defaults().value(QStringLiteral("dateLastActive4")).toDateTime(), step.lastActive) << step.reason;
    }
}

TEST_F(UsageRecordTest, usedBeforeTodayLeavesTodayOut)
{
    // The count alone does not decide: one counted day means earlier use if its date is yesterday,
    // but not if it is today. With two or more days, at least one must lie before today.
    const struct {
        qint64 days;
        std::optional<QDateTime> lastActive;
        bool before;
        const char* reason;
    } cases[] = {
        {0, std::nullopt, false, "never used"},
        {1, monday, false, "only today"},
        {1, monday.addDays(-1), true, "yesterday"},
        {2, monday, true, "today and an earlier day"},
        {1, std::nullopt, true, "a day without a date"},
    };
    for (const auto& c : cases) {
        defaults().setValue(QStringLiteral("daysActiveCount4"), c.days);
        // All rows share one defaults file, so the date is written every time; an empty QVariant
        // removes what the row before left.
        defaults().setValue(QStringLiteral("dateLastActive4"), c.lastActive ? QVariant(*c.lastActive) : QVariant());
        // The free function needs only the defaults and a time, while the member uses those of its
        // run. Both must give the same answer.
        EXPECT_EQ(wasActivelyUsedBeforeToday(defaults(), clock), c.before) << c.reason;
        EXPECT_EQ(newRun()->wasActivelyUsedBeforeToday(), c.before) << c.reason;
    }
}

// Each row changes one thing of a state in which the prompt is due, and says whether it still is.
TEST_F(UsageRecordTest, thePromptNeedsEveryCondition)
{
    // In seconds, like the columns it is used for. Time away is counted in whole days: 3 * 86400 -
    // 60 = 259140 seconds is still two days, and 259200 is three, which is too long.
    const qint64 day = 86400;
    const struct {
        qint64 daysBefore;     // counted before this launch, which adds one
        qint64 secondsAway;    // since the previous day of use
        std::optional<qint64> firstUsedAgo;
        std::function<void(UserDefaults&)> arrange;
        bool due;
        const char* reason;
    } cases[] = {
        {5, day, 10 * day, {}, true, "the sixth day, used yesterday"},
        {4, day, 10 * day, {}, false, "the fifth day"},
        {5, 2 * day, 10 * day, {}, true, "two days away"},
        {5, 3 * day - 60, 10 * day, {}, true, "just under three days away counts as two"},
        {5, 3 * day, 10 * day, {}, false, "three days away"},
        {5, 0, 10 * day, {}, false, "no previous day in this run: it started on a counted day"},
        {5, day, 300, {}, false, "first used 300 s ago"},
        {5, day, 301, {}, true, "first used 301 s ago"},
        {5, day, std::nullopt, {}, false, "first use unknown"},
        {5, day, 10 * day, [](UserDefaults& d) { d.setValue(QStringLiteral("newsletterSupressed4"), true); }, false,
         "the user said no"},
        {5, day, 10 * day, [](UserDefaults& d) { d.setValue(QStringLiteral("newsletterSubscribed4"), true); }, false,
         "already subscribed"},
        {5, day, 10 * day,
         [](UserDefaults& d) { d.setValue(QStringLiteral("dateLastPrompted4"), monday.addSecs(-3600)); }, false,
         "a prompt earlier today"},
        {5, day, 10 * day,
         [](UserDefaults& d) { d.setValue(QStringLiteral("dateLastPrompted4"), monday.addDays(-1)); }, true,
         "a prompt yesterday"},
    };
    for (const auto& c : cases) {
        // Each row gets defaults of its own, so that a suppressed or subscribed flag set by one
        // row cannot decide the next.
        test::Library fresh;
        UserDefaults& d = fresh.defaults();
        d.setValue(QStringLiteral("daysActiveCount4"), c.daysBefore);
        // With 0 seconds away the stored date is today. recordActiveDay() then adds nothing to the
        // count and the run gets no previous date.
        d.setValue(QStringLiteral("dateLastActive4"), c.secondsAway ? monday.addSecs(-c.secondsAway) : monday);
        if (c.firstUsedAgo)
            d.setValue(QStringLiteral("mlDateFirstUsed"), monday.addSecs(-*c.firstUsedAgo));
        // Rows without an extra change hold an empty function, and calling one of those would
        // throw.
        if (c.arrange)
            c.arrange(d);
        UsageRecord run(d, [] { return monday; });
        // Must come before the question below: it raises the count, for example from 5 to 6, and
        // gives the run the previous date from which the time away is worked out.
        run.recordActiveDay();
        EXPECT_EQ(run.newsletterPromptDue(), c.due) << c.reason;
    }
}

// Shown at most once per run and once per calendar day, whatever the answer.
TEST_F(UsageRecordTest, thePromptComesOncePerRunAndPerDay)
{
    // Puts the defaults one launch short of a due prompt: seven days counted, the last one
    // yesterday, first use 30 days ago. It leaves dateLastPrompted4 alone, so an earlier prompt
    // still counts.
    const auto arrangeDue = [&](const QDateTime& at) {
        defaults().setValue(QStringLiteral("daysActiveCount4"), 7);
        defaults().setValue(QStringLiteral("dateLastActive4"), at.addDays(-1));
        defaults().setValue(QStringLiteral("mlDateFirstUsed"), at.addDays(-30));
        clock = at;
    };
    arrangeDue(monday);
    auto run = newRun();
    run->recordActiveDay();
    ASSERT_TRUE(run->newsletterPromptDue());
    // Even "later" marks the prompt as handled for this run and stores today as the date of the
    // prompt.
    run->newsletterAnswered(Answer::later);
    EXPECT_FALSE(run->newsletterPromptDue()) << "handled in this run";

    // A second run on the same day, with everything else still in favour.
    arrangeDue(monday.addSecs(3600));
    // The new run knows nothing of the answer above, so only the stored date can hold the prompt
    // back here.
    run = newRun();
    run->recordActiveDay();
    EXPECT_FALSE(run->newsletterPromptDue()) << "prompted today";
    // Once found prompted today, not even a cleared date brings it back in this run.
    defaults().remove(QStringLiteral("dateLastPrompted4"));
    EXPECT_FALSE(run->newsletterPromptDue());

    arrangeDue(monday.addDays(1));
    run = newRun();
    run->recordActiveDay();
    EXPECT_TRUE(run->newsletterPromptDue()) << "the next day";
}

TEST_F(UsageRecordTest, eachAnswerIsKept)
{
    // Only "no thanks" suppresses the prompt for good. The other two answers leave the flag unset,
    // and all three record that the prompt was shown and when.
    const struct {
        Answer answer;
        bool suppressed;
    } cases[] = {{Answer::signUp, false}, {Answer::later, false}, {Answer::noThanks, true}};
    for (const auto& c : cases) {
        test::Library fresh;
        UsageRecord run(fresh.defaults(), [] { return monday; });
        run.newsletterAnswered(c.answer);
        EXPECT_EQ(fresh.defaults().boolValue(QStringLiteral("newsletterSupressed4")), c.suppressed);
        EXPECT_TRUE(fresh.defaults().boolValue(QStringLiteral("newsletterPrompted4")));
        // The whole time is compared, not just the day: the stored value is the run's clock at the
        // moment of the answer.
        EXPECT_EQ(fresh.defaults().value(QStringLiteral("dateLastPrompted4")).toDateTime(), monday);
    }
}

TEST(NewsletterAlert, saysWhatTheUserIsAskedInTheProgramsWords)
{
    const Alert alert = UsageRecord::newsletterAlert();
    EXPECT_EQ(alert.style, Alert::Style::Informational);
    EXPECT_EQ(alert.message, "Sign up for News from Tamsel Software");
    // The text is compared in full, so a change of wording in the program has to be made here too.
    // The adjacent literals join into one string, and each part ends with the space that separates
    // it from the next.
    EXPECT_EQ(alert.informativeText,
              "We hope you enjoy using Vellumcast. Don't forget to sign up for our low traffic newsletter to receive "
              "news about applications, tips & tricks, and special offers.");
    // The order matters as well as the words, since an alert's answer is the index of a button.
    EXPECT_EQ(alert.buttons, (QStringList{"OK", "Later", "No, Thanks"}));
}

} // namespace
