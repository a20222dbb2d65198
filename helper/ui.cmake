# The helper's widgets: the presenter that shows the print server's alerts, panels and print
# dialog, and the page rendering on the printer. The only helper library that links Widgets or
# PrintSupport.
add_library(vc_helper_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ui/PresenterWidgets.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PresenterWidgets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/DialogPrinter.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/DialogPrinter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintPdfRendering.h
    ${CMAKE_CURRENT_LIST_DIR}/ui/PrintPdfRendering.cpp)
target_link_libraries(vc_helper_ui PUBLIC vc_helper_printserver Qt6::Widgets Qt6::PrintSupport Qt6::Pdf)
