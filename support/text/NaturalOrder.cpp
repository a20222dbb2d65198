/*
 * Compares two names run by run, where a run is a stretch of digits or of anything else, and the
 * first pair of runs that differs decides.
 */
#include "support/text/NaturalOrder.h"

namespace vc::text {

namespace {

// The last digit always stays, so "000" becomes "0" and not an empty run.
QStringView trimmedZeros(QStringView digits)
{
    while (digits.size() > 1 && digits.front() == QLatin1Char('0'))
        digits = digits.sliced(1);
    return digits;
}

} // namespace

NaturalOrder::NaturalOrder()
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int NaturalOrder::compare(QStringView a, QStringView b) const
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        const qsizetype startA = i, startB = j;
        while (i < a.size() && a[i].isDigit() == digitA)
            ++i;
        while (j < b.size() && b[j].isDigit() == digitB)
            ++j;
        const QStringView runA = a.sliced(startA, i - startA), runB = b.sliced(startB, j - startB);
        int order = 0;
        if (digitA && digitB) {
            const QStringView valueA = trimmedZeros(runA), valueB = trimmedZeros(runB);
            // Without leading zeros the longer run is the larger number: "10" beats "9" by length.
            // No conversion to an integer takes place, so long runs cannot overflow.
            order = valueA.size() != valueB.size() ? (valueA.size() < valueB.size() ? -1 : 1) : valueA.compare(valueB);
        } else {
            order = m_collator.compare(runA, runB);
        }
        if (order != 0)
            return order;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Reached when all runs tie, as with "a07" and "a7"; the plain comparison then puts "a07"
    // first.
    return a.compare(b);
}

} // namespace vc::text
