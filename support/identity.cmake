# Identity loading and the trust-store files of both programs, over the secure core.
add_library(vc_support_identity STATIC
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferDefaults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferDefaults.h
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferFiles.h
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferIdentity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferIdentity.h
)
target_include_directories(vc_support_identity PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_support_identity PUBLIC vc_security_core vc_support)
