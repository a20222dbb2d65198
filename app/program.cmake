# vc_app: the main application's shell and printout library; Vellumcast: a thin main over it.
add_library(vc_app STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/AppError.h
    ${CMAKE_CURRENT_LIST_DIR}/ArchiveViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ArchiveViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/FileOperations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileOperations.h
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowController.h
    ${CMAKE_CURRENT_LIST_DIR}/PDFFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PDFFile.h
    ${CMAKE_CURRENT_LIST_DIR}/Presenter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Presenter.h
    ${CMAKE_CURRENT_LIST_DIR}/PreviewWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PreviewWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutModel.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutNames.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutTableView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutTableView.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintoutViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/QueueViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QueueViewController.h
    ${CMAKE_CURRENT_LIST_DIR}/UserInputTracker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserInputTracker.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/vellumcast_app.qrc
)
target_link_libraries(vc_app PUBLIC vc_support vc_platform_desktop
    Qt6::Widgets Qt6::Pdf Qt6::PdfWidgets Qt6::DBus)

add_executable(Vellumcast ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Vellumcast PRIVATE vc_app)
set_target_properties(Vellumcast PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VC_BIN_OUTPUT_DIR})

include(GNUInstallDirs)
install(TARGETS Vellumcast RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/com.tamsel.VellumcastMac.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
