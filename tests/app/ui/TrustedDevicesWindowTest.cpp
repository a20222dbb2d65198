#include "tests/app/trust/TrustedDevicesTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "app/AppDelegate.h"
#include "app/ui/TrustedDevicesController.h"
#include "support/Log.h"
#include "TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::at;

namespace {

QStringList labelTexts(const QWidget* widget)
{
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// What a section shows: the texts of its rows, or "None".
QStringList sectionTexts(const TrustedDevicesWindow& window, const char* section)
{
    const auto* rows = window.findChild<QWidget*>(QString::fromLatin1(section));
    return rows ? labelTexts(rows) : QStringList{QStringLiteral("no section")};
}

QWidget* rowOf(const TrustedDevicesWindow& window, const QString& identifier)
{
    return window.findChild<QWidget*>(identifier);
}

// Every test starts and ends without a standalone window, so none leaks into the next.
struct TrustedDevicesWindowTest : ::testing::Test {
    test::TrustFiles files;
    void TearDown() override
    {
        delete TrustedDevicesController::standaloneWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(TrustedDevicesWindowTest, bothFilesMissingShowNoneInBothSections)
{
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trusted Devices"));
    EXPECT_EQ(sectionTexts(*window, "receivers"), QStringList{QStringLiteral("None")});
    EXPECT_EQ(sectionTexts(*window, "senders"), QStringList{QStringLiteral("None")});
    const QStringList texts = labelTexts(window);
    EXPECT_TRUE(texts.contains(QStringLiteral("Devices this computer sent documents to")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Devices that sent documents to this computer")));
}

// A row shows the name as it came from the network (as plain text, never as markup), "Unnamed"
// for none, the first-seen date, the short fingerprint with the long one as its tip, and the
// lock; one identifier pinned in both roles is two rows.
TEST_F(TrustedDevicesWindowTest, rowsShowTheirPeerAsStored)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    files.pin(TrustRole::Receivers, "X", "<b>Kitchen</b> %1", at("2025-03-01T12:00:00Z"), 0xBA);
    files.pin(TrustRole::Senders, "X", "", at("2025-03-02T12:00:00Z"), 0x16);
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);
    QLocale::setDefault(QLocale::system());

    QWidget* receiver = rowOf(*window, QStringLiteral("receivers/X"));
    QWidget* sender = rowOf(*window, QStringLiteral("senders/X"));
    ASSERT_TRUE(receiver && sender) << labelTexts(window).join('|').toStdString();

    auto* name = receiver->findChild<QLabel*>(QStringLiteral("name"));
    EXPECT_EQ(name->text(), QStringLiteral("<b>Kitchen</b> %1"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(sender->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Unnamed"));
    EXPECT_EQ(receiver->findChild<QLabel*>(QStringLiteral("since"))->text(), QStringLiteral("Trusted since Mar 1, 2025"));

    auto* fingerprint = receiver->findChild<QLabel*>(QStringLiteral("fingerprint"));
    EXPECT_EQ(fingerprint->text(), QString::fromStdString(test::fingerprintOf(0xBA).shortDisplay(4)));
    EXPECT_EQ(fingerprint->toolTip(), QString::fromStdString(test::fingerprintOf(0xBA).groupedHex()));
    EXPECT_EQ(fingerprint->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(sender->findChild<QLabel*>(QStringLiteral("fingerprint"))->text(),
              QString::fromStdString(test::fingerprintOf(0x16).shortDisplay(4)));

    // The bundled icon was found and drawn: some of its pixels are not transparent.
    const QImage lock = receiver->findChild<QLabel*>(QStringLiteral("lock"))->pixmap().toImage();
    ASSERT_FALSE(lock.isNull());
    bool drawn = false;
    for (int y = 0; y < lock.height() && !drawn; ++y)
        for (int x = 0; x < lock.width() && !drawn; ++x)
            drawn = qAlpha(lock.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
}

// The weekday goes wherever the locale puts it, with its separator, and the month is short.
TEST(TrustedDevicesDate, mediumFormIsTheLongFormWithoutWeekdayAndWithTheShortMonth)
{
    const struct {
        QLocale locale;
        const char* expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Mar 1, 2025"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "1 Mar 2025"},
        {QLocale(QLocale::German, QLocale::Germany), "1. März 2025"},
        {QLocale(QLocale::French, QLocale::France), "1 mars 2025"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "2025年3月1日"},
        // The weekday parted by the Arabic comma, before the date and after it.
        {QLocale(QLocale::Arabic, QLocale::Egypt), "١ مارس ٢٠٢٥"},
        {QLocale(QLocale::Urdu, QLocale::Pakistan), "1 مارچ، 2025"},
        {QLocale(QLocale::Uyghur, QLocale::China), "2025 1-مارت"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mediumDate(QDate(2025, 3, 1), c.locale), QString::fromUtf8(c.expected)) << c.locale.name().toStdString();
}

TEST_F(TrustedDevicesWindowTest, forgetRewritesTheFileWithoutTheEntry)
{
    files.pin(TrustRole::Senders, "S", "Tablet", at("2025-01-01T08:00:00Z"));
    files.pin(TrustRole::Receivers, "R", "Printer", at("2025-01-01T08:00:00Z"));
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);

    QTest::mouseClick(rowOf(*window, QStringLiteral("senders/S"))->findChild<QPushButton*>(QStringLiteral("forget")),
                      Qt::LeftButton);

    EXPECT_TRUE(files.storedIdentifiers(TrustRole::Senders).empty());
    EXPECT_EQ(files.storedIdentifiers(TrustRole::Receivers), std::vector<std::string>{"R"});
    EXPECT_EQ(sectionTexts(*window, "senders"), QStringList{QStringLiteral("None")});
    EXPECT_TRUE(rowOf(*window, QStringLiteral("receivers/R")));
    EXPECT_TRUE(window->isVisible()) << "forgetting does not close the window";
}

TEST_F(TrustedDevicesWindowTest, forgetOnAReadOnlyFileLogsAndKeepsTheRow)
{
    files.pin(TrustRole::Receivers, "R", "Printer", at("2025-01-01T08:00:00Z"));
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);
    test::ReadOnlyFile readOnly(files.path(TrustRole::Receivers));
    if (!readOnly.ok())
        GTEST_SKIP() << readOnly.why().toStdString();
    log::Capture log;

    QTest::mouseClick(rowOf(*window, QStringLiteral("receivers/R"))->findChild<QPushButton*>(QStringLiteral("forget")),
                      Qt::LeftButton);

    EXPECT_TRUE(log.contains(QStringLiteral("TrustedDevices: cannot forget a device: ")));
    EXPECT_TRUE(rowOf(*window, QStringLiteral("receivers/R")));
    EXPECT_EQ(files.storedIdentifiers(TrustRole::Receivers), std::vector<std::string>{"R"});
}

// Return belongs to Done, also while a Forget button has the focus: Forget does not ask, so a
// key press meant to close the window must not remove a device.
TEST_F(TrustedDevicesWindowTest, returnClosesTheWindowAndNeverForgets)
{
    files.pin(TrustRole::Receivers, "R", "Printer", at("2025-01-01T08:00:00Z"));
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* forget = rowOf(*window, QStringLiteral("receivers/R"))->findChild<QPushButton*>(QStringLiteral("forget"));
    forget->setFocus();

    QTest::keyClick(forget, Qt::Key_Return);

    EXPECT_EQ(files.storedIdentifiers(TrustRole::Receivers), std::vector<std::string>{"R"});
    EXPECT_FALSE(TrustedDevicesController::standaloneWindow()) << "Done should have closed the window";
}

TEST_F(TrustedDevicesWindowTest, windowStartsAt520By420AndNeverGoesBelow420By300)
{
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);
    EXPECT_EQ(window->size(), QSize(520, 420));
    window->resize(100, 100);
    EXPECT_EQ(window->size(), QSize(420, 300));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
}

// One standalone window: a request while it is open brings it forward, also one with a parent
// (which then shows no sheet); once closed the next request builds it anew from the files.
TEST_F(TrustedDevicesWindowTest, standaloneWindowIsOneAndIsBuiltAnewAfterClosing)
{
    QMainWindow main;
    main.show();
    TrustedDevicesWindow* first = TrustedDevicesController::presentFrom(nullptr);
    EXPECT_EQ(TrustedDevicesController::standaloneWindow(), first);
    EXPECT_EQ(first->parentWidget(), nullptr);
    EXPECT_EQ(first->windowModality(), Qt::NonModal);

    EXPECT_EQ(TrustedDevicesController::presentFrom(nullptr), first);
    EXPECT_EQ(TrustedDevicesController::presentFrom(&main), first);
    EXPECT_TRUE(main.findChildren<TrustedDevicesWindow*>().isEmpty()) << "a sheet was shown";

    files.pin(TrustRole::Senders, "S", "Later", at("2025-01-01T08:00:00Z"));
    QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("done")), Qt::LeftButton);
    EXPECT_FALSE(TrustedDevicesController::standaloneWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    TrustedDevicesWindow* second = TrustedDevicesController::presentFrom(nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(rowOf(*second, QStringLiteral("senders/S"))) << "the lists were not read afresh";
}

// A sheet belongs to its parent's window and is made anew each time; Done ends it there.
TEST_F(TrustedDevicesWindowTest, withAParentEachRequestIsANewSheet)
{
    QMainWindow main;
    auto* button = new QPushButton(&main);
    main.setCentralWidget(button);
    main.show();

    TrustedDevicesWindow* sheet = TrustedDevicesController::presentFrom(button);
    EXPECT_EQ(sheet->parentWidget(), &main);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(TrustedDevicesController::standaloneWindow());
    files.pin(TrustRole::Receivers, "R", "New", at("2025-01-01T08:00:00Z"));
    QPointer<TrustedDevicesWindow> second = TrustedDevicesController::presentFrom(&main);
    EXPECT_NE(second.data(), sheet);
    EXPECT_TRUE(rowOf(*second, QStringLiteral("receivers/R")));

    QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("done")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second) << "a finished sheet is deleted";
}

// A menu item has no window and brings up the standalone window; a control in a window (a
// button of the settings window) brings up a sheet on that window.
TEST_F(TrustedDevicesWindowTest, delegateActionPicksSheetOrStandaloneBySender)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    QMainWindow settings;
    auto* button = new QPushButton(&settings);
    settings.setCentralWidget(button);
    settings.show();

    delegate.showTrustedDevices(button);
    EXPECT_EQ(settings.findChildren<TrustedDevicesWindow*>().size(), 1);
    EXPECT_FALSE(TrustedDevicesController::standaloneWindow());

    QAction menuItem;
    delegate.showTrustedDevices(&menuItem);
    ASSERT_TRUE(TrustedDevicesController::standaloneWindow());
    EXPECT_EQ(TrustedDevicesController::standaloneWindow()->parentWidget(), nullptr);
}

// A name from the network can be as long as it likes; it used to widen the list until every
// Forget button sat out of sight to the right. Whole in the tool tip, it is text there too: a
// tool tip renders what looks like markup, and "<font size=7>" showed the name huge.
TEST_F(TrustedDevicesWindowTest, aLongNameIsShortenedAndKeepsEveryForgetButtonInSight)
{
    const std::string longName = "<font size=7>" + std::string(300, 'W') + "</font> end";
    files.pin(TrustRole::Receivers, "long", longName, at("2025-03-01T08:00:00Z"));
    files.pin(TrustRole::Senders, "short", "Tablet", at("2025-03-02T08:00:00Z"));
    TrustedDevicesWindow* window = TrustedDevicesController::presentFrom(nullptr);

    for (const QSize size : {QSize(520, 420), QSize(420, 300)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QApplication::processEvents();
        const auto* scroll = window->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const QRect visible = scroll->viewport()->rect();
        for (const char* identifier : {"receivers/long", "senders/short"}) {
            SCOPED_TRACE(identifier);
            QWidget* row = rowOf(*window, QString::fromLatin1(identifier));
            ASSERT_NE(row, nullptr);
            const auto* forget = row->findChild<QPushButton*>(QStringLiteral("forget"));
            const QRect button(forget->mapTo(scroll->viewport(), QPoint(0, 0)), forget->size());
            EXPECT_GE(button.left(), visible.left());
            EXPECT_LE(button.right(), visible.right());
        }
        const auto* name = rowOf(*window, QStringLiteral("receivers/long"))->findChild<QLabel*>(QStringLiteral("name"));
        EXPECT_LT(name->text().size(), qsizetype(longName.size()));
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(test::shownToolTip(name->toolTip()), QString::fromStdString(longName));
        // A name that fits is shown as it is, with no tool tip.
        const auto* fits = rowOf(*window, QStringLiteral("senders/short"))->findChild<QLabel*>(QStringLiteral("name"));
        EXPECT_EQ(fits->text(), QStringLiteral("Tablet"));
        EXPECT_EQ(fits->toolTip(), QString());
    }
}
