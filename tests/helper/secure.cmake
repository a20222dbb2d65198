# Tests of the helper's secure side.
vc_add_gtest(vc_helper_secure_printout_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTextTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutPayloadTest.cpp
    LIBS vc_helper_secure)

vc_add_gtest(vc_helper_secure_connections_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverConnectionsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTransferTest.cpp
    LIBS vc_helper_secure vc_security_testing)

# Devices of our own and of others (openssl s_client) that talk to the receiver.
add_library(vc_helper_secure_peers STATIC ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePeer.cpp)
target_link_libraries(vc_helper_secure_peers PUBLIC vc_security_testing vc_security_tls vc_support Qt6::Network Qt6::Widgets)
target_include_directories(vc_helper_secure_peers PUBLIC ${CMAKE_CURRENT_LIST_DIR}/secure ${VC_TESTS_INCLUDE_DIR})

vc_add_gtest(vc_helper_secure_receiver_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure/SecureReceiverTest.cpp
    LIBS vc_helper_secure vc_helper_secure_peers)

vc_add_gtest(vc_helper_secure_service_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure/SecureServiceTest.cpp
    LIBS vc_helper_secure vc_helper_printserver vc_helper_secure_peers Qt6::Widgets)

vc_add_gtest(vc_helper_secure_end_to_end_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure/HelperEndToEndTest.cpp
    LIBS vc_helper_secure_peers vc_platform_avahi vc_support_identity)
target_compile_definitions(vc_helper_secure_end_to_end_tests PRIVATE VC_HELPER_PROGRAM="$<TARGET_FILE:VellumcastHelper>")
add_dependencies(vc_helper_secure_end_to_end_tests VellumcastHelper)
