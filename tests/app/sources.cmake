# The start-up of the main application, and the real program it launches.
vc_add_gtest(vc_app_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LaunchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PdfServiceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PeripheryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateHooksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    LIBS vc_app_ui_test_support vc_app vc_test_https Qt6::Test
)
# The launch tests run the real program.
add_dependencies(vc_app_tests Vellumcast)
target_compile_definitions(vc_app_tests PRIVATE VC_VELLUMCAST_PATH="$<TARGET_FILE:Vellumcast>" VC_BUNDLE_VERSION="${PROJECT_VERSION}"
    VC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
