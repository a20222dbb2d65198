#pragma once

#include "support/SupportCenter.h"
#include "support/crash/ApplicationWindows.h"
#include "support/crash/CrashReportingClient.h"

#include <QApplication>
#include <QList>
#include <QWidget>

#include <optional>

namespace vc::test {

// One application object for the test binary, made before the first widget: the first member
// of each fixture.
struct WidgetTestApp {
    WidgetTestApp()
    {
        static int argc = 1;
        static char name[] = "vc_support_crash_reporting_tests";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }
};

// Records what the coordinator asks of its crash-reporting client, and lets a test play the
// client's last-run status.
class RecordingCrashClient : public crashreporting::Client {
public:
    void start(const std::function<void(crashreporting::Options&)>& configure) override
    {
        ++starts;
        options = crashreporting::Options();
        configure(options);
    }
    void close() override { ++closes; }
    void captureFeedback(const crashreporting::UserFeedback& feedback) override { feedbacks.append(feedback); }

    void tellCrash(const QString& eventId)
    {
        options.onLastRunStatus(crashreporting::LastRunStatus::DidCrash,
                                crashreporting::CrashEvent{crashreporting::EventId(eventId)});
    }

    int starts = 0;
    int closes = 0;
    crashreporting::Options options;
    QList<crashreporting::UserFeedback> feedbacks;
};

// The program's windows as a test sets them: a real main window under the offscreen platform,
// and the states that the consent and the feedback look at.
class TestWindows : public ApplicationWindows {
public:
    bool isActive() const override { return active; }
    bool hasModalWindow() const override { return modal; }
    QWidget* mainWindow() const override { return hasMain ? &window : nullptr; }
    QWidget* keyWindow() const override { return hasKey ? &window : nullptr; }
    bool isVisible(QWidget*) const override { return visible; }
    bool hasAttachedSheet(QWidget*) const override { return sheet; }

    bool active = true;
    bool modal = false;
    bool hasMain = true;
    bool hasKey = true;
    bool visible = true;
    bool sheet = false;
    mutable QWidget window;
};

// Answers the support window: keeps each draft it was asked to show, and with what parent.
class RecordingSupportWindows : public SupportWindowPresenter {
public:
    void presentSupportWindow(SupportCenter&, const SupportDraft& draft, QWidget* parent) override
    {
        drafts.append(draft);
        parents.append(parent);
    }
    QList<SupportDraft> drafts;
    QList<QWidget*> parents;
};

} // namespace vc::test
