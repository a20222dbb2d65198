# Helper management with real helper processes, the real autostart folder and the real program.
vc_add_gtest(vc_app_helper_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/helper/HelperManagementTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/helper/main.cpp
    LIBS vc_app_helper vc_app_test_support Qt6::Test
)
add_dependencies(vc_app_helper_tests Vellumcast VellumcastHelper)
target_compile_definitions(vc_app_helper_tests PRIVATE
    VC_VELLUMCAST_PATH="$<TARGET_FILE:Vellumcast>"
    VC_HELPER_PATH="$<TARGET_FILE:VellumcastHelper>")
