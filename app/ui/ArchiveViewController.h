#pragma once

#include "app/ui/PrintoutViewController.h"

namespace vc {

// Saved Printouts: PDFs kept for later, where the helper also archives received printouts.
class ArchiveViewController : public PrintoutViewController {
    Q_OBJECT
public:
    static constexpr auto kSubFolderName = "Saved Printouts";

    explicit ArchiveViewController(Presenter& presenter, QWidget* parent = nullptr);

    static QString subFolder() { return QString::fromLatin1(kSubFolderName); }
    static void registerSubFolder();
    static QString printoutsFolder(bool create) { return PrintoutViewController::printoutsFolder(subFolder(), create); }
};

} // namespace vc
