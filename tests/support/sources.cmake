vc_add_gtest(tst_support_plist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_plist.cpp LIBS vc_support)
