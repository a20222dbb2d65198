/*
 * Checks the model behind the lists of trusted receivers and senders against real trust-store
 * files in a private home. Each test pins its peers through TrustFiles before it builds the model,
 * because the model shows what the files held when it last read them. After a forget, the tests
 * compare the model's rows with the files read back separately, so a change made only in memory
 * would be caught. A counter takes the place of the beep.
 */
#include "tests/app/trust/TrustedDevicesTestSupport.h"

#include "app/trust/TrustedDevicesModel.h"
#include "support/Log.h"
#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::at;

namespace {

// Keeps the order of the rows, so one comparison checks both content and sorting. A row's
// identifier carries its role in front, as in "receivers/twin".
QStringList identifiersOf(const QList<TrustedDevicesModel::Row>& rows)
{
    QStringList identifiers;
    for (const TrustedDevicesModel::Row& row : rows)
        identifiers.append(row.identifier());
    return identifiers;
}

struct TrustedDevicesModelTest : ::testing::Test {
    test::TrustFiles files;
    int beeps = 0;
    // Captures the fixture, so the counter belongs to the running test and starts at zero each
    // time.
    TrustedDevicesModel::Beep beep = [this] { ++beeps; };
};

} // namespace

TEST_F(TrustedDevicesModelTest, missingFilesAreTwoEmptyLists)
{
    TrustedDevicesModel model(beep);
    EXPECT_TRUE(model.receivers().isEmpty());
    EXPECT_TRUE(model.senders().isEmpty());
    EXPECT_FALSE(QFile::exists(files.path(TrustRole::Receivers))) << "reading must not create the file";
}

// Each list comes from its own file, most recently seen first, and one identifier pinned in both
// roles stays two rows that cannot be mistaken for each other.
TEST_F(TrustedDevicesModelTest, rowsComeFromTheirOwnFileMostRecentFirst)
{
    // The older peer is pinned first, so the expected order can only come from the dates: March
    // before January.
    files.pin(TrustRole::Receivers, "older", "Office", at("2025-01-01T08:00:00Z"));
    files.pin(TrustRole::Receivers, "twin", "Phone", at("2025-03-01T08:00:00Z"));
    files.pin(TrustRole::Senders, "twin", "Phone", at("2025-02-01T08:00:00Z"));

    TrustedDevicesModel model(beep);
    EXPECT_EQ(identifiersOf(model.receivers()), QStringList({"receivers/twin", "receivers/older"}));
    EXPECT_EQ(identifiersOf(model.senders()), QStringList({"senders/twin"}));
    EXPECT_EQ(model.receivers().first().peer.displayName, "Phone");
    EXPECT_EQ(model.senders().first().role, TrustRole::Senders);
}

TEST_F(TrustedDevicesModelTest, forgetRewritesTheFileWithoutTheEntryAndReloads)
{
    files.pin(TrustRole::Senders, "A", "Tablet", at("2025-01-01T08:00:00Z"));
    files.pin(TrustRole::Senders, "B", "Laptop", at("2025-01-02T08:00:00Z"));
    files.pin(TrustRole::Receivers, "A", "Tablet", at("2025-01-03T08:00:00Z"));
    TrustedDevicesModel model(beep);
    // Connected after the model is built, so only signals caused by the forget are counted.
    int changes = 0;
    QObject::connect(&model, &TrustedDevicesModel::rowsChanged, [&] { ++changes; });

    // The most recent row comes first, so the last sender is A, seen one day before B.
    model.forget(model.senders().last());

    EXPECT_EQ(files.storedIdentifiers(TrustRole::Senders), std::vector<std::string>({"B"}));
    EXPECT_EQ(files.storedIdentifiers(TrustRole::Receivers), std::vector<std::string>({"A"}))
        << "forgetting a sender must leave the receiver of the same identifier";
    EXPECT_EQ(identifiersOf(model.senders()), QStringList({"senders/B"}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(beeps, 0);

    // The last one leaves an empty list; the other program's changes show with it.
    files.pin(TrustRole::Receivers, "C", "New", at("2025-01-04T08:00:00Z"));
    model.forget(model.senders().first());
    EXPECT_TRUE(model.senders().isEmpty());
    EXPECT_EQ(identifiersOf(model.receivers()), QStringList({"receivers/C", "receivers/A"}));
}

TEST_F(TrustedDevicesModelTest, forgetThatCannotBeSavedLogsBeepsAndKeepsTheRow)
{
    files.pin(TrustRole::Receivers, "R", "Printer", at("2025-01-01T08:00:00Z"));
    // The file's bytes are kept to show that the failed save changed nothing at all, not just that
    // the entry survived.
    const QByteArray before = test::readAll(files.path(TrustRole::Receivers));
    TrustedDevicesModel model(beep);
    // Made after the pin, which has to write the file. As a local it is destroyed before the
    // fixture, so the modes are restored before the private home goes.
    test::ReadOnlyFile readOnly(files.path(TrustRole::Receivers));
    if (!readOnly.ok())
        GTEST_SKIP() << readOnly.why().toStdString();
    log::Capture log;

    model.forget(model.receivers().first());

    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("TrustedDevices: cannot forget a device: ")));
    EXPECT_TRUE(log.contains(files.path(TrustRole::Receivers))) << log.lines().join('\n').toStdString();
    // The row must stay, because the device is still trusted according to the file.
    EXPECT_EQ(identifiersOf(model.receivers()), QStringList({"receivers/R"}));
    EXPECT_EQ(test::readAll(files.path(TrustRole::Receivers)), before);
}
