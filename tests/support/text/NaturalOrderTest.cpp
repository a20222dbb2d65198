/*
 * Checks that natural ordering sorts names by number value and without regard to letter case, even
 * under the C locale. The fixture switches the default locale before the test body builds its
 * comparator, and each table row is then compared in both directions.
 */
#include "support/text/NaturalOrder.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// A session without LANG runs under the C locale, where QCollator's numeric mode is ignored.
class NaturalOrderInC : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    // The default locale is process-wide, so without this step tests run later would start under
    // C.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(NaturalOrderInC, numbersSortByValueAndLetterCaseIsIgnored)
{
    const struct {
        const char* before;
        const char* after;
        const char* why;
    } cases[] = {
        {"Folder 9", "Folder 10", "a longer number is a larger one"},
        {"file007", "file10", "leading zeros do not make a number larger"},
        {"x1y2", "x1y10", "every run of digits counts, not only the first"},
        {"2 Reports", "10 Reports", "a number in front"},
        {"alpha", "Beta", "letter case does not come first"},
        {"Report", "Report 2", "a name before its longer forms"},
        {"a9", "ab", "digits before letters, as in the plain order"},
    };
    const vc::text::NaturalOrder order;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const QString before = QString::fromLatin1(row.before), after = QString::fromLatin1(row.after);
        EXPECT_LT(order.compare(before, after), 0) << row.before << " / " << row.after;
        // The swapped call catches a comparator that answers "less" whatever the argument order.
        EXPECT_GT(order.compare(after, before), 0) << row.after << " / " << row.before;
        EXPECT_EQ(order.compare(before, before), 0);
    }
}

} // namespace
