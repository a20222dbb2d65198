# The widgets over the library; the presenter that tests answer comes with them.
add_library(vc_app_ui_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ui/UiTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/UiTestSupport.h
)
target_link_libraries(vc_app_ui_test_support PUBLIC vc_app_test_support vc_app_ui)

vc_add_gtest(vc_app_ui_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ui/ApplicationWindowsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/MainWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/PreferencesWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/PresenterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/PrintoutViewTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/QueueSendTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/QueueViewTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/SupportWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/TrustedDevicesWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    LIBS vc_app_ui_test_support vc_app_trust_test_support vc_fake_device_support vc_app vc_test_https Qt6::Test
)
# The send action's peer on a second host is the real helper.
target_compile_definitions(vc_app_ui_tests PRIVATE VC_HELPER_PROGRAM="$<TARGET_FILE:VellumcastHelper>")
