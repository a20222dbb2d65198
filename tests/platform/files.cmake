vc_add_gtest(vc_platform_files_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/SafeFileTest.cpp
    LIBS vc_platform_files
)
