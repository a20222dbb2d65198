# Printers over libcups: the printer list with each printer's state, the default printer, PDF jobs,
# and a watcher that polls the list on a worker so that the main thread never blocks on IPP.
add_library(vc_platform_cups STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cups/CupsPrinters.h
    ${CMAKE_CURRENT_LIST_DIR}/cups/CupsPrinters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cups/CupsPrinterWatcher.h
    ${CMAKE_CURRENT_LIST_DIR}/cups/CupsPrinterWatcher.cpp)
target_link_libraries(vc_platform_cups PUBLIC Qt6::Core Cups::Cups)
