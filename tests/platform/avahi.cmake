vc_add_gtest(vc_platform_avahi_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/avahi/AvahiTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/avahi/main.cpp
    LIBS vc_platform_avahi PkgConfig::AVAHI Qt6::Core Qt6::Test
)
target_include_directories(vc_platform_avahi_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
