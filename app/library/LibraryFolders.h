#pragma once

#include <QList>
#include <QMap>
#include <QString>

// The sub-folders of the printout library: each a folder of the application support folder with
// a title that the menus show. One process-wide registry, filled at launch before any list
// exists, so that every list offers moving and copying to every other folder.
namespace vc::library {

// The folder of a sub-folder name; create makes it when it is missing (a failure is logged, and
// the path is answered all the same).
QString folderPath(const QString& subFolderName, bool create);

// name -> title
QMap<QString, QString> registeredFolders();
void registerFolder(const QString& title, const QString& name);
void unregisterFolder(const QString& name);

struct RegisteredFolder {
    QString title;
    QString name;
};
// Sorted by title as people sort: numbers by their value, letter case ignored.
QList<RegisteredFolder> foldersByTitle();

} // namespace vc::library
