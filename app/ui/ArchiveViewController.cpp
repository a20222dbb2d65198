#include "app/ui/ArchiveViewController.h"

#include "app/ui/PrintoutModel.h"
#include "app/ui/PrintoutTableView.h"

#include <QCoreApplication>

namespace vc {

ArchiveViewController::ArchiveViewController(Presenter& presenter, QWidget* parent)
    : PrintoutViewController(subFolder(), presenter, parent)
{
    // What arrived last is what the user looks for first.
    tableView()->sortByColumn(PrintoutModel::DateColumn, Qt::DescendingOrder);
}

void ArchiveViewController::registerSubFolder()
{
    registerSubFolderTitle(QCoreApplication::translate("Printouts", "Saved Printouts"), subFolder());
}

} // namespace vc
