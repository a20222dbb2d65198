# Test helpers shared by every tests/ folder.
#
# vc_add_gtest(NAME SOURCES ... LIBS ... [LABELS ...])
#   A GoogleTest executable; every case becomes a ctest test. A case that calls GTEST_SKIP()
#   (for instance because the test command could not start a service without root) is
#   reported by ctest as skipped, with the reason in its output.
# vc_add_qtest(NAME SOURCES ... LIBS ... [LABELS ...])
#   A Qt Test executable run as one ctest test under the offscreen platform.
include(GoogleTest)
find_package(GTest QUIET)

function(vc_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # An empty LABELS value would shift the property list by one; give every test a label.
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            LABELS "${ARG_LABELS}"
            SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(vc_add_qtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Tests include "TestEnvironment.h" from here.
set(VC_TESTS_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/tests)
include_directories(${CMAKE_SOURCE_DIR})
