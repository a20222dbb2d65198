# Tests of the helper's secure side.
if(NOT TARGET vc_helper_secure)
    return()
endif()

vc_add_gtest(vc_helper_secure_printout_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTextTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutPayloadTest.cpp
    LIBS vc_helper_secure)

if(TARGET vc_security_testing)
    vc_add_gtest(vc_helper_secure_connections_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/secure/ReceiverConnectionsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/secure/SecurePrintoutTransferTest.cpp
        LIBS vc_helper_secure vc_security_testing)
endif()
