#pragma once

#include "app/ui/PrintoutViewController.h"

namespace vc {

// The Print Queue: PDFs waiting to be sent to devices.
class QueueViewController : public PrintoutViewController {
    Q_OBJECT
public:
    static constexpr auto kSubFolderName = "Print Queue";

    explicit QueueViewController(Presenter& presenter, QWidget* parent = nullptr);

    static QString subFolder() { return QString::fromLatin1(kSubFolderName); }
    static void registerSubFolder();
    static QString printoutsFolder(bool create) { return PrintoutViewController::printoutsFolder(subFolder(), create); }
    static bool addFile(const QString& path, Presenter& presenter, QWidget* parent = nullptr)
    {
        return PrintoutViewController::addFile(subFolder(), path, presenter, parent);
    }
};

} // namespace vc
