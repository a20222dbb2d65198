vc_add_gtest(tst_support_plist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_plist.cpp LIBS vc_support)
vc_add_gtest(tst_support_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_log.cpp
    LIBS vc_support)
target_include_directories(tst_support_log PRIVATE ${VC_TESTS_INCLUDE_DIR})
vc_add_gtest(tst_support_defaults SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_defaults.cpp
    LIBS vc_support Qt6::Test)
target_include_directories(tst_support_defaults PRIVATE ${VC_TESTS_INCLUDE_DIR})
vc_add_gtest(tst_support_temporary SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_temporary.cpp
    LIBS vc_support)
target_include_directories(tst_support_temporary PRIVATE ${VC_TESTS_INCLUDE_DIR})
vc_add_gtest(tst_support_extensions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_extensions.cpp
    LIBS vc_support)
target_include_directories(tst_support_extensions PRIVATE ${VC_TESTS_INCLUDE_DIR})
vc_add_gtest(tst_support_notification SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_notification.cpp
    LIBS vc_support Qt6::Test)
target_include_directories(tst_support_notification PRIVATE ${VC_TESTS_INCLUDE_DIR})
