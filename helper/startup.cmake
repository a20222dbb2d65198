# VellumcastHelper: a thin main over the helper's libraries.
add_executable(VellumcastHelper ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
# The print server calls into the service: list it first so the static link resolves.
target_link_libraries(VellumcastHelper PRIVATE vc_printserver vc_helper_secure vc_helper_service vc_platform_desktop Qt6::Widgets)
set_target_properties(VellumcastHelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VC_HELPER_OUTPUT_DIR})
