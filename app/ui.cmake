# vc_app_ui: the widgets of the main application over its printout library: the printout lists,
# the main window and its menus (from one action table with the lists' context menus), the
# preview and the presenter of alerts and panels. The only target of the main application that
# links Widgets and PdfWidgets.
add_library(vc_app_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ui/ArchiveViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/ArchiveViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/HelpMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/HelpMenu.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/InformationWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/InformationWindows.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/LockIcon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/LockIcon.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/MainMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/MainMenu.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/MainWindowController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/MainWindowController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/ProgressWindowController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/ProgressWindowController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PreferencesWindowController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PreferencesWindowController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/Presenter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/Presenter.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PreviewWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PreviewWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutActions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutActions.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutModel.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutTableView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutTableView.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/QueueViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/QueueViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/SupportWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/SupportWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/vellumcast_texts.qrc
    ${CMAKE_CURRENT_LIST_DIR}/ui/TrustedDevicesController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/TrustedDevicesController.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/WidgetApplicationWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/WidgetApplicationWindows.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/vellumcast_ui.qrc
)
# The icons are SVG files of ours, drawn with Qt SVG.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
target_link_libraries(vc_app_ui PUBLIC vc_app_library vc_app_sending vc_app_trust vc_support_crash_reporting vc_build_settings Qt6::Widgets Qt6::Pdf Qt6::PdfWidgets Qt6::Svg)
