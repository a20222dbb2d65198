# vc_app_library: the printout library of the main application, without widgets: the folder
# registry, the folders' printouts kept in step with their files, add, move, copy, rename and the
# Trash with their naming rules, and the notifier that reloads every folder.
add_library(vc_app_library STATIC
    ${CMAKE_CURRENT_LIST_DIR}/library/Alert.h
    ${CMAKE_CURRENT_LIST_DIR}/library/AppError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/AppError.h
    ${CMAKE_CURRENT_LIST_DIR}/library/FileOperations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/FileOperations.h
    ${CMAKE_CURRENT_LIST_DIR}/library/LibraryFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/LibraryFolders.h
    ${CMAKE_CURRENT_LIST_DIR}/library/LibraryNotifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/LibraryNotifier.h
    ${CMAKE_CURRENT_LIST_DIR}/library/PDFFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/PDFFile.h
    ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutFolder.h
    ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutNames.h
    ${CMAKE_CURRENT_LIST_DIR}/library/UserInputTracker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/UserInputTracker.h
)
target_link_libraries(vc_app_library PUBLIC vc_support vc_platform_desktop vc_platform_files Qt6::Core)
