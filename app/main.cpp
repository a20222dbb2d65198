#include "app/AppDelegate.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return vc::runMainApplication(application);
}
