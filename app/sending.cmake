# vc_app_sending: sending printouts to devices, without widgets: the plain sender and the rows of
# the device list it sends to.
add_library(vc_app_sending STATIC
    ${CMAKE_CURRENT_LIST_DIR}/sending/DeviceList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/DeviceList.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/PdfReducer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/PdfReducer.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/PrintService.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/PrintServiceList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/PrintServiceList.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/Printer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/Printer.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureRoute.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureRoute.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureSender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureSender.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureSenderContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureSenderContext.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureServiceBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/SecureServiceBrowser.h
    ${CMAKE_CURRENT_LIST_DIR}/sending/SendBatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/SendBatch.h
)
target_link_libraries(vc_app_sending PUBLIC vc_app_library vc_printout vc_support vc_support_identity vc_security_transfer vc_security_tls vc_platform_avahi Qt6::Core Qt6::Gui Qt6::Network Qt6::Pdf)
