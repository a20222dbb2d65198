vc_add_gtest(vc_app_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AppTestSupport.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AppTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutNamesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutLibraryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutViewTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/MainWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LaunchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    LIBS vc_app Qt6::Test
)
target_include_directories(vc_app_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
# The launch tests run the real program.
add_dependencies(vc_app_tests Vellumcast)
target_compile_definitions(vc_app_tests PRIVATE VC_VELLUMCAST_PATH="$<TARGET_FILE:Vellumcast>")
