# The widget presenter with real message boxes and panels under the offscreen platform.
vc_add_gtest(tst_helper_ui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServerTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/ui/PresenterWidgetsTest.cpp
    LIBS vc_helper_ui Qt6::Test)
