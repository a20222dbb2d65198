#include "app/ui/QueueViewController.h"

#include <QCoreApplication>

namespace vc {

QueueViewController::QueueViewController(Presenter& presenter, QWidget* parent)
    : PrintoutViewController(subFolder(), presenter, parent)
{
}

void QueueViewController::registerSubFolder()
{
    registerSubFolderTitle(QCoreApplication::translate("Printouts", "Print Queue"), subFolder());
}

} // namespace vc
