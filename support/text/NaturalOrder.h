#pragma once

#include <QCollator>
#include <QStringView>

namespace vc::text {

// Names as people sort them: text by the user's collation with letter case ignored, runs of
// digits by their value, so that "Folder 10" follows "Folder 9". QCollator's own numeric mode
// does nothing under the C locale, which is what a session without LANG gets.
class NaturalOrder {
public:
    NaturalOrder();
    // Negative, zero or positive as a sorts before, with or after b; names that differ only in
    // letter case or leading zeros still have a fixed order.
    int compare(QStringView a, QStringView b) const;
    bool operator()(QStringView a, QStringView b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};

} // namespace vc::text
