# The start-up sequence in this process, and the single-instance rule between real helpers.
vc_add_gtest(vc_helper_startup_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/startup/HelperStartTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/startup/SingleInstanceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/main.cpp
    LIBS vc_helper_startup vc_platform_avahi Qt6::Test Qt6::DBus
)
target_include_directories(vc_helper_startup_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
# The single-instance tests start the real program.
add_dependencies(vc_helper_startup_tests VellumcastHelper)
target_compile_definitions(vc_helper_startup_tests PRIVATE VC_HELPER_EXECUTABLE="$<TARGET_FILE:VellumcastHelper>")
