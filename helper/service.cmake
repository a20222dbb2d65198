# The helper's plain print service: its listener, publication, TXT record and connections.
add_library(vc_helper_service STATIC
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterConnection.h
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterService.h
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterServiceDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/service/PrinterTransferInfo.h
    ${CMAKE_CURRENT_LIST_DIR}/service/SecureReceiverHook.h)
# The transfer library holds the printout cap and the minimum rate the plain path shares with the secure one.
target_link_libraries(vc_helper_service PUBLIC vc_support vc_platform_avahi vc_platform_net
    vc_security_transfer Qt6::Core Qt6::Network)
