#include "app/ui/QueueViewController.h"

#include <QCoreApplication>

namespace vc {

QueueViewController::QueueViewController(QWidget* parent) : PrintoutViewController(subFolder(), parent) {}

void QueueViewController::registerSubFolder()
{
    registerSubFolderTitle(QCoreApplication::translate("Printouts", "Print Queue"), subFolder());
}

} // namespace vc
