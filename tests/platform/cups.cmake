vc_add_gtest(tst_platform_cups
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cups/CupsPrintersTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/cups/CupsTestSupport.h
    LIBS vc_platform_cups Qt6::Core Qt6::Test)
