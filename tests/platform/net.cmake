vc_add_gtest(vc_platform_net_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/net/ConnectionSlotsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net/TcpConnectorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net/TcpListenerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net/main.cpp
    LIBS vc_platform_net Qt6::Core
)
target_include_directories(vc_platform_net_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})

vc_add_gtest(vc_platform_https_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/net/HttpsClientTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net/main.cpp
    LIBS vc_platform_https vc_test_https Qt6::Network
)
