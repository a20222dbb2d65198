vc_add_gtest(vc_helper_service_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/service/ServiceTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/service/PortLoopTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/PlainConnectionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/TxtRecordTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/service/main.cpp
    LIBS vc_helper_service Qt6::Test
)
target_include_directories(vc_helper_service_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
