# Desktop services of a Linux session: the freedesktop Trash, showing files in the file manager,
# folder watching (inotify), the single running instance of the main application on the D-Bus
# session bus, and a normal quit on termination signals.
add_library(vc_platform_desktop STATIC
    ${CMAKE_CURRENT_LIST_DIR}/desktop/Trash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop/Trash.h
    ${CMAKE_CURRENT_LIST_DIR}/desktop/FileManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop/FileManager.h
    ${CMAKE_CURRENT_LIST_DIR}/desktop/FolderWatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop/FolderWatcher.h
    ${CMAKE_CURRENT_LIST_DIR}/desktop/SingleInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop/SingleInstance.h
    ${CMAKE_CURRENT_LIST_DIR}/desktop/MainAppBus.h
    ${CMAKE_CURRENT_LIST_DIR}/desktop/TerminationSignals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop/TerminationSignals.h
)
target_link_libraries(vc_platform_desktop PUBLIC Qt6::Core Qt6::Gui Qt6::DBus PRIVATE vc_platform_files vc_support_text)
