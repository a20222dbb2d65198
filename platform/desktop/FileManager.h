#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>

namespace vc::desktop {

// Asks the session's file manager (org.freedesktop.FileManager1 ShowItems) to show the files
// selected. When no file manager answers on the session bus, fallbackOpen is called once for
// every distinct folder that holds one of the files (by default QDesktopServices::openUrl).
// Returns at once; the answer of the file manager comes later on the event loop.
void showItemsInFileManager(const QStringList& paths,
                            std::function<void(const QUrl&)> fallbackOpen = {});

} // namespace vc::desktop
