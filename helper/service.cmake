# The helper's start-up, single-instance rule and plain print service.
add_library(vc_helper_service STATIC
    ${CMAKE_CURRENT_LIST_DIR}/HelperAppDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HelperAppDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/PrinterConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrinterConnection.h
    ${CMAKE_CURRENT_LIST_DIR}/PrinterService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrinterService.h
    ${CMAKE_CURRENT_LIST_DIR}/PrinterServiceDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/PrinterTransferInfo.h
    ${CMAKE_CURRENT_LIST_DIR}/SecureReceiverHook.h)
# The transfer library holds the printout cap and the minimum rate the plain path shares with the secure one.
target_link_libraries(vc_helper_service PUBLIC vc_support vc_platform_avahi vc_platform_net vc_platform_process
    vc_security_transfer Qt6::Core Qt6::Network)
