vc_add_gtest(vc_platform_desktop_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/desktop/TrashTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/desktop/SessionBusTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/desktop/TerminationSignalsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/desktop/main.cpp
    LIBS vc_platform_desktop Qt6::Test
)
target_include_directories(vc_platform_desktop_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
