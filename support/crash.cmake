# Crash reporting of both programs, all in crash/.
#   vc_crash_handler            the signal and terminate handlers and the crash record, without Qt
#   vc_crash_client             the client: the previous run's record, its upload as an envelope
#   vc_support_crash_reporting  the user's consent and the coordinator over the client
add_library(vc_crash_handler STATIC
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashHandler.h
)
target_include_directories(vc_crash_handler PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(vc_crash_handler PROPERTIES AUTOMOC OFF AUTORCC OFF)

add_library(vc_crash_client STATIC
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashClient.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashEnvelope.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashEnvelope.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashRecord.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/CrashReportingClient.h
)
target_link_libraries(vc_crash_client PUBLIC vc_crash_handler vc_support vc_platform_fd vc_platform_https Qt6::Core)

# The crash-reporting coordinator and the user's consent, both programs.
add_library(vc_support_crash_reporting STATIC
    ${CMAKE_CURRENT_LIST_DIR}/crash/ApplicationWindows.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/ProgramCrashReporting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/ProgramCrashReporting.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/TSCrashReportingConsent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/TSCrashReportingConsent.h
    ${CMAKE_CURRENT_LIST_DIR}/crash/TSCrashReportingCoordinator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash/TSCrashReportingCoordinator.h
)
target_link_libraries(vc_support_crash_reporting PUBLIC vc_crash_client vc_support vc_security_transfer vc_security_tls)
# The release a crash report names: "<program>@<version>".
target_compile_definitions(vc_support_crash_reporting PRIVATE VC_PROGRAM_VERSION="${PROJECT_VERSION}")
