# Secure transfer: the frame, its reader and the receive/send operations (no Qt), and the
# real TLS connection on Qt's event loop.
add_library(vc_security_transfer STATIC
    ${CMAKE_CURRENT_LIST_DIR}/transfer/Connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/Executor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/FramedPayloadReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/MinimumRate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/NetError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/Prefaulter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/ReceiveOperation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/SecureFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/SecureTransferError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/SendOperation.cpp
)
target_include_directories(vc_security_transfer PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(vc_security_transfer PUBLIC Threads::Threads)
set_target_properties(vc_security_transfer PROPERTIES AUTOMOC OFF)

# Virtual-clock executor, fake connection and throw-away certificates for the tests of the
# operations and of everything built on them.
add_library(vc_security_testing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/transfer/testing/FakeConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/testing/ManualExecutor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer/testing/TestCertificates.cpp
)
target_link_libraries(vc_security_testing PUBLIC vc_security_transfer OpenSSL::Crypto)
set_target_properties(vc_security_testing PROPERTIES AUTOMOC OFF)

# The real connection: OpenSSL on non-blocking sockets, driven by Qt's event loop.
add_library(vc_security_tls STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tls/QtExecutor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tls/QtExecutor.h
    ${CMAKE_CURRENT_LIST_DIR}/tls/TlsConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tls/TlsContext.cpp
)
# The client side connects through the TCP connector of platform/net, which races the
# addresses.
target_link_libraries(vc_security_tls PUBLIC vc_security_transfer vc_security_core vc_platform_net Qt6::Core Qt6::Network OpenSSL::SSL)
