vc_add_gtest(vc_helper_service_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/service/ServiceTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/service/PortLoopTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/PlainConnectionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/TxtRecordTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/HelperStartTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/SingleInstanceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/main.cpp
    LIBS vc_helper_service Qt6::Test Qt6::DBus
)
target_include_directories(vc_helper_service_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
# The single-instance tests start the real program.
add_dependencies(vc_helper_service_tests VellumcastHelper)
target_compile_definitions(vc_helper_service_tests PRIVATE VC_HELPER_EXECUTABLE="$<TARGET_FILE:VellumcastHelper>")
