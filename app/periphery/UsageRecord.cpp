/*
 * Counts the calendar days of use in the defaults and decides from them whether the newsletter
 * prompt may be shown. recordActiveDay() has to run before newsletterPromptDue(), because only it
 * sets the previous active date, without which the prompt is never due. The caller then shows
 * newsletterAlert(), turns the pressed button into an answer with answerForButton() and hands that
 * to newsletterAnswered(), which ends the matter for this run.
 */
#include "app/periphery/UsageRecord.h"

#include "support/UserDefaults.h"

#include <QCoreApplication>

namespace vc {

namespace {

constexpr auto kDaysActiveCount = "daysActiveCount4";
constexpr auto kDateLastActive = "dateLastActive4";
constexpr auto kDateLastPrompted = "dateLastPrompted4";
constexpr auto kDateFirstUsed = "mlDateFirstUsed";
constexpr auto kNewsletterSubscribed = "newsletterSubscribed4";
constexpr auto kNewsletterSuppressed = "newsletterSupressed4";
constexpr auto kNewsletterPrompted = "newsletterPrompted4";
// The prompt waits until the program has been known for a while, so that it never greets a
// person on the first minutes with the program.
constexpr qint64 kFirstUseGrace = 300;
constexpr qint64 kMinimumDaysUsed = 5;  // more than this
constexpr qint64 kMaximumDaysAway = 2;  // at most this, since the previous day of use
constexpr auto kProgramName = "Vellumcast";

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

QDateTime storedDate(const UserDefaults& defaults, const char* name)
{
    return defaults.value(key(name)).toDateTime();
}

bool sameCalendarDay(const QDateTime& a, const QDateTime& b)
{
    // Days are compared in local time, so 23:59 and 00:01 are different days though two minutes
    // apart. A date never stored is invalid and matches no day.
    return a.isValid() && b.isValid() && a.toLocalTime().date() == b.toLocalTime().date();
}

} // namespace

bool wasActivelyUsedBeforeToday(const UserDefaults& defaults, const QDateTime& now)
{
    qint64 days = defaults.integerValue(key(kDaysActiveCount));
    // Today may already be counted: a count of 1 noted today leaves 0 and gives false, while a
    // count of 1 noted yesterday stays 1 and gives true.
    if (sameCalendarDay(storedDate(defaults, kDateLastActive), now))
        --days;
    return days > 0;
}

UsageRecord::UsageRecord(UserDefaults& defaults, Clock now) : m_defaults(defaults), m_now(std::move(now)) {}

QDateTime UsageRecord::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

void UsageRecord::recordActiveDay()
{
    const QDateTime current = now();
    const QDateTime last = storedDate(m_defaults, kDateLastActive);
    if (sameCalendarDay(last, current))
        return;
    // Has to be taken before the stored date is overwritten below. Last used on Monday and started
    // on Wednesday, the run keeps Monday; a second run on Wednesday returns above and has no
    // previous date.
    m_previousDateUsed = last.isValid() ? std::optional<QDateTime>(last) : std::nullopt;
    m_defaults.setValue(key(kDaysActiveCount), m_defaults.integerValue(key(kDaysActiveCount)) + 1);
    m_defaults.setValue(key(kDateLastActive), current);
}

qint64 UsageRecord::daysActivelyUsed() const
{
    return m_defaults.integerValue(key(kDaysActiveCount));
}

bool UsageRecord::wasActivelyUsedBeforeToday() const
{
    return vc::wasActivelyUsedBeforeToday(m_defaults, now());
}

bool UsageRecord::vellumcastMayPrompt()
{
    if (m_promptedToday)
        return false;
    if (sameCalendarDay(storedDate(m_defaults, kDateLastPrompted), now())) {
        // Keeps the refusal for the rest of the run, so later calls no longer read the defaults.
        m_promptedToday = true;
        return false;
    }
    return true;
}

void UsageRecord::vellumcastDidPrompt()
{
    m_defaults.setValue(key(kDateLastPrompted), now());
}

bool UsageRecord::newsletterPromptDue()
{
    if (m_newsletterHandledThisRun)
        return false;
    if (!vellumcastMayPrompt()) {
        // Asking has a lasting effect here: a prompt already shown today settles the question for
        // the whole run. The refusals below leave the flag alone, so their conditions are looked
        // at again on the next call.
        m_newsletterHandledThisRun = true;
        return false;
    }
    if (m_defaults.boolValue(key(kNewsletterSuppressed)) || m_defaults.boolValue(key(kNewsletterSubscribed)))
        return false;
    const QDateTime current = now();
    const QDateTime firstUsed = storedDate(m_defaults, kDateFirstUsed);
    // Exactly 300 seconds is still too early. A first use that lies in the future gives a negative
    // span and is refused as well.
    if (!firstUsed.isValid() || firstUsed.secsTo(current) <= kFirstUseGrace)
        return false;
    // The count includes today once it is recorded, so the sixth day of use is the first that
    // passes.
    if (daysActivelyUsed() <= kMinimumDaysUsed)
        return false;
    // Whole days, cut toward zero: 2 days and 23 hours away still counts as 2.
    return m_previousDateUsed && m_previousDateUsed->secsTo(current) / 86400 <= kMaximumDaysAway;
}

Alert UsageRecord::newsletterAlert()
{
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.message = QCoreApplication::translate("UsageRecord", "Sign up for News from Tamsel Software");
    alert.informativeText =
        QCoreApplication::translate("UsageRecord",
                                    "We hope you enjoy using %1. Don't forget to sign up for our low traffic newsletter "
                                    "to receive news about applications, tips & tricks, and special offers.")
            .arg(QLatin1String(kProgramName));
    // The order has to match NewsletterAnswer, since answerForButton() and the dismiss button
    // below both take the enum's values as button indexes.
    alert.buttons = {QCoreApplication::translate("UsageRecord", "OK"),
                     QCoreApplication::translate("UsageRecord", "Later"),
                     QCoreApplication::translate("UsageRecord", "No, Thanks")};
    alert.dismissButton = int(NewsletterAnswer::later);
    return alert;
}

UsageRecord::NewsletterAnswer UsageRecord::answerForButton(int button)
{
    switch (button) {
    case int(NewsletterAnswer::signUp): return NewsletterAnswer::signUp;
    case int(NewsletterAnswer::noThanks): return NewsletterAnswer::noThanks;
    default: return NewsletterAnswer::later;
    }
}

void UsageRecord::newsletterAnswered(NewsletterAnswer answer)
{
    // "Later" leaves the suppression unset, so the prompt can come back on another day. Signing up
    // does not mark the user as subscribed here either.
    if (answer == NewsletterAnswer::noThanks)
        m_defaults.setValue(key(kNewsletterSuppressed), true);
    m_defaults.setValue(key(kNewsletterPrompted), true);
    // Whatever the answer, today's date is stored, which also holds back a prompt in another run
    // today.
    vellumcastDidPrompt();
    m_newsletterHandledThisRun = true;
}

} // namespace vc
