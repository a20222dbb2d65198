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
