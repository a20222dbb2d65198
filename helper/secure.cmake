# vc_helper_secure: the helper's secure side: the TLS receiver, its identity, and what it decides
# about a received printout and its sender.
add_library(vc_helper_secure STATIC
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutText.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutPayload.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutPayload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverConnection.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTransfer.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTransfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverIdentity.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverIdentity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecureReceiver.h
    ${CMAKE_CURRENT_LIST_DIR}/secure/SecureReceiver.cpp
)
target_link_libraries(vc_helper_secure PUBLIC
    Qt6::Core vc_support vc_printout vc_security_core vc_security_transfer vc_security_tls
    vc_platform_avahi vc_platform_net vc_helper_service vc_support_identity)
