#pragma once

#include "app/library/Alert.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace vc {

class UserDefaults;

// Whether the program was used on a calendar day before today: "daysActiveCount4", less the
// day "dateLastActive4" records when that is today, is above 0. The licence-agreement rule at
// launch asks this.
bool wasActivelyUsedBeforeToday(const UserDefaults& defaults, const QDateTime& now = QDateTime::currentDateTime());

// The record of the days the program was used, and the newsletter prompt that follows it. The
// values that last one run (the previous active date, and whether a prompt was shown or
// handled) live in the one instance the program makes; the rest is in the defaults.
class UsageRecord {
public:
    using Clock = std::function<QDateTime()>;
    enum class NewsletterAnswer { signUp, later, noThanks }; // the alert's buttons, in order

    explicit UsageRecord(UserDefaults& defaults, Clock now = {});

    // Counts today once: on a new calendar day the count grows by 1 and the day is noted; the
    // day noted until then becomes the previous active date.
    void recordActiveDay();
    qint64 daysActivelyUsed() const;
    bool wasActivelyUsedBeforeToday() const;
    // The day noted before this run's; none when this run started on a day already noted.
    std::optional<QDateTime> previousDateUsed() const { return m_previousDateUsed; }
    // No when a prompt was shown today (in this run or an earlier one).
    bool vellumcastMayPrompt();
    void vellumcastDidPrompt();

    // Whether the newsletter prompt is to be shown now. Once it has been handled in this run,
    // or may not be shown today, it never is again in this run.
    bool newsletterPromptDue();
    // Its dismissal (Escape, closing it) is "Later": only the button refuses for good.
    static Alert newsletterAlert();
    // The alert's buttons by index; anything else is "Later".
    static NewsletterAnswer answerForButton(int button);
    // Keeps the answer; the caller opens the sign-up page for signUp.
    void newsletterAnswered(NewsletterAnswer answer);

private:
    QDateTime now() const;

    UserDefaults& m_defaults;
    Clock m_now;
    std::optional<QDateTime> m_previousDateUsed;
    bool m_promptedToday = false;
    bool m_newsletterHandledThisRun = false;
};

} // namespace vc
