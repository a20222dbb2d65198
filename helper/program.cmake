# VellumcastHelper: a thin main over the helper's libraries. Without the print server (a build
# of the service alone) a stand-in delegate logs and drops printouts.
add_executable(VellumcastHelper ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
if(TARGET vc_printserver)
    # The print server calls into the service: list it first so the static link resolves.
    target_link_libraries(VellumcastHelper PRIVATE vc_printserver)
    target_compile_definitions(VellumcastHelper PRIVATE VC_HAVE_PRINT_SERVER)
else()
    target_sources(VellumcastHelper PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/FallbackServiceDelegate.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FallbackServiceDelegate.h)
endif()
# The secure receiver, once its identity loading is part of the secure library (the factory the
# service asks for a receiver comes with it).
if(TARGET vc_helper_secure)
    get_target_property(vc_helper_secure_sources vc_helper_secure SOURCES)
    list(FILTER vc_helper_secure_sources INCLUDE REGEX "ReceiverIdentity\\.cpp$")
    if(vc_helper_secure_sources)
        target_link_libraries(VellumcastHelper PRIVATE vc_helper_secure)
        target_compile_definitions(VellumcastHelper PRIVATE VC_HAVE_SECURE_RECEIVER)
    endif()
endif()
target_link_libraries(VellumcastHelper PRIVATE vc_helper_service Qt6::Widgets)
set_target_properties(VellumcastHelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VC_HELPER_OUTPUT_DIR})
