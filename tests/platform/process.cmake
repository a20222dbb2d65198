vc_add_gtest(vc_platform_process_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/process/ProcessScanTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/process/main.cpp
    LIBS vc_platform_process Qt6::Core Qt6::Test
)
