# Tests of the crash client: a real child program that crashes on purpose, its record and its
# next run.
add_executable(CrashingProgram ${CMAKE_CURRENT_LIST_DIR}/crash/CrashingProgram.cpp)
target_link_libraries(CrashingProgram PRIVATE vc_crash_client)

vc_add_gtest(vc_support_crash_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash/CrashClientTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/crash/CrashEnvelopeTest.cpp
    LIBS vc_crash_client vc_test_https Qt6::Test
    LABELS support)
target_include_directories(vc_support_crash_tests PRIVATE ${VC_TESTS_INCLUDE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vc_support_crash_tests PRIVATE VC_CRASHING_PROGRAM="$<TARGET_FILE:CrashingProgram>")
add_dependencies(vc_support_crash_tests CrashingProgram)

vc_add_gtest(vc_support_crash_reporting_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash/CrashReportingConsentTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/crash/CrashReportingCoordinatorTest.cpp
    LIBS vc_support_crash_reporting vc_security_testing Qt6::Widgets
    LABELS support)
target_include_directories(vc_support_crash_reporting_tests PRIVATE ${VC_TESTS_INCLUDE_DIR} ${CMAKE_CURRENT_LIST_DIR})
