# The web-site links, the update and news checks against a loopback HTTPS server, the usage
# record and the newsletter prompt.
vc_add_gtest(vc_app_periphery_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdateCheckerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdaterHooksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/periphery/UsageRecordTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/periphery/main.cpp
    LIBS vc_app_periphery vc_app_test_support vc_test_https
)
