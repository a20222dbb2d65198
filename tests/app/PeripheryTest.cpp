#include "tests/app/ui/UiTestSupport.h"

#include "app/AppDelegate.h"
#include "support/Identifiers.h"
#include "support/SupportCenter.h"
#include "support/UserDefaults.h"

#include <gtest/gtest.h>

using namespace vc;

// The crash feedback changes the center's settings for its own message; the support action must
// find the program's own settings again every time.
TEST(SupportSetUp, theCenterIsSetUpAgainAtEveryCall)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    SupportCenter& first = delegate.sharedSupportCenter();
    first.setWindowTitle(QStringLiteral("Something else"));
    first.setSubjects({SupportSubject::Other});
    first.setLanguages({});
    first.setAttachmentEntries({});

    SupportCenter& center = delegate.sharedSupportCenter();
    EXPECT_EQ(&center, &first) << "one center for the whole run";
    EXPECT_EQ(center.productName(), "Vellumcast");
    EXPECT_EQ(center.windowTitle(), "Support & Feedback");
    EXPECT_EQ(center.subjects(), (QList<SupportSubject>{SupportSubject::Question, SupportSubject::Problem,
                                                         SupportSubject::FeatureRequest, SupportSubject::Other}));
    EXPECT_EQ(center.languages(), (QStringList{"en", "de", "fr", "lu"}));
    const QList<SupportAttachmentEntry> entries = center.attachmentEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].title, "Preferences");
    EXPECT_EQ(entries[1].title, "Console Log");

    // "Preferences" is the main application's own defaults file.
    library.defaults().setValue(QStringLiteral("compressImages"), true);
    const auto preferences = entries[0].make();
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->fileName, QString::fromLatin1(kMainAppIdentifier) + ".plist");
    EXPECT_TRUE(preferences->data.contains("compressImages"));
}
