vc_add_gtest(vc_app_periphery_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinksTest.cpp
    LIBS vc_app_periphery
)
