# The plain sender against devices of our own and the real helper, under a QGuiApplication (page
# counts and previews need Qt PDF's renderer, no widgets).
add_library(vc_fake_device_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/sending/FakeDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sending/FakeDevice.h
)
target_include_directories(vc_fake_device_support PUBLIC ${VC_TESTS_INCLUDE_DIR})
target_link_libraries(vc_fake_device_support PUBLIC vc_platform_net vc_platform_avahi vc_security_tls vc_security_testing Qt6::Core)

# The same device as a program, for tests that need it in another process or namespace.
add_executable(vc_fake_device ${CMAKE_CURRENT_LIST_DIR}/sending/FakeDeviceMain.cpp)
target_link_libraries(vc_fake_device PRIVATE vc_fake_device_support)

vc_add_gtest(vc_app_sending_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/sending/PrinterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/PrintServiceListTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/DeviceListTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/SendBatchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/SecureServiceBrowserTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/SecureRouteTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sending/SecureSenderTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/library/main.cpp
    LIBS vc_app_test_support vc_app_sending vc_fake_device_support Qt6::Test
)
add_dependencies(vc_app_sending_tests VellumcastHelper)
target_compile_definitions(vc_app_sending_tests PRIVATE VC_HELPER_PROGRAM="$<TARGET_FILE:VellumcastHelper>")
