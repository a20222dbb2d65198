# The helper's start-up (HelperAppDelegate: launch order, single instance, preference
# publication, orderly stop) and VellumcastHelper, a thin main over the helper's libraries.
add_library(vc_helper_startup STATIC
    ${CMAKE_CURRENT_LIST_DIR}/startup/HelperAppDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup/HelperAppDelegate.h)
target_link_libraries(vc_helper_startup PUBLIC vc_helper_service vc_platform_process vc_support vc_support_crash_reporting vc_build_settings Qt6::Core)

# The window icon is the main program's.
add_executable(VellumcastHelper ${CMAKE_CURRENT_LIST_DIR}/startup/main.cpp ${CMAKE_SOURCE_DIR}/app/resources/vellumcast_icon.qrc)
target_link_libraries(VellumcastHelper PRIVATE
    vc_helper_startup vc_helper_ui vc_helper_printserver vc_helper_secure vc_helper_service vc_platform_desktop Qt6::Widgets)
set_target_properties(VellumcastHelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VC_HELPER_OUTPUT_DIR})
