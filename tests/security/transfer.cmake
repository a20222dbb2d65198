# Tests of the secure transfer: the frame reader, the operations in virtual time, and the real
# TLS connection over loopback.
vc_add_gtest(vc_security_transfer_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/transfer/FramedPayloadReaderTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/PrefaulterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/ReceiveOperationTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/SendOperationTest.cpp
    LIBS vc_security_testing
    LABELS security)

vc_add_gtest(vc_security_tls_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/transfer/OpensslPeerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/QtExecutorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/TlsConnectionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/transfer/TlsLoopbackFixture.h
    LIBS vc_security_tls vc_security_testing vc_platform_net
    LABELS security)
target_include_directories(vc_security_tls_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
