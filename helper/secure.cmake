# vc_helper_secure: the helper's secure side: the TLS receiver, its identity, and what it decides
# about a received printout and its sender.
if(NOT TARGET vc_support)
    return()
endif()

add_library(vc_helper_secure STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SecurePrintoutText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecurePrintoutPayload.cpp
)
target_link_libraries(vc_helper_secure PUBLIC Qt6::Core vc_support)

if(TARGET vc_security_core AND TARGET vc_security_transfer)
    target_sources(vc_helper_secure PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/ReceiverConnection.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SecurePrintoutTransfer.cpp
    )
    target_link_libraries(vc_helper_secure PUBLIC vc_security_core vc_security_transfer)
endif()

if(TARGET vc_security_tls AND TARGET vc_platform_avahi AND TARGET vc_helper_service AND TARGET vc_support_identity)
    target_sources(vc_helper_secure PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/ReceiverIdentity.h
        ${CMAKE_CURRENT_LIST_DIR}/ReceiverIdentity.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SecureReceiver.h
        ${CMAKE_CURRENT_LIST_DIR}/SecureReceiver.cpp
    )
    target_link_libraries(vc_helper_secure PUBLIC vc_security_tls vc_platform_avahi vc_helper_service vc_support_identity)
endif()
