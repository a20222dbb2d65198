# The printout library on real files, under a QGuiApplication only: it needs no widgets.
vc_add_gtest(vc_app_library_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutLibraryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/library/PrintoutNamesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/library/main.cpp
    LIBS vc_app_test_support vc_app_library Qt6::Test
)
