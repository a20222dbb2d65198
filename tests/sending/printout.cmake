vc_add_gtest(tst_printout
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printout/PrintoutTest.cpp
    LIBS vc_printout vc_support)
