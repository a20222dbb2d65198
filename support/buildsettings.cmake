# Values a packager sets at configure time (cmake -D...), compiled into support/BuildSettings.h.
# All are empty by default: a build without them runs, and each feature that needs one says
# plainly that it is not configured.
set(VC_SITE_HOST "" CACHE STRING
    "Host of the maker's web site, optionally with :port (update and news feeds, web pages)")
set(VC_SUPPORT_EMAIL "" CACHE STRING "Support e-mail address")
set(VC_SUPPORT_API_HOST "" CACHE STRING "Host of the support service's API")
set(VC_SUPPORT_FORM_ID "" CACHE STRING "Support form identifier (26 lowercase letters and digits)")
set(VC_APP_SENTRY_DSN "" CACHE STRING "Crash-reporting DSN of Vellumcast (TSSentryDSN)")
set(VC_APP_SENTRY_ISSUES_URL "" CACHE STRING "Crash link prefix of Vellumcast (TSSentryIssuesURL)")
set(VC_HELPER_SENTRY_DSN "" CACHE STRING "Crash-reporting DSN of VellumcastHelper (TSSentryDSN)")
set(VC_HELPER_SENTRY_ISSUES_URL "" CACHE STRING
    "Crash link prefix of VellumcastHelper (TSSentryIssuesURL)")

# The values land in C++ string literals; refuse what would end or escape one rather than
# generate a header that does not compile or means something else.
foreach(setting VC_SITE_HOST VC_SUPPORT_EMAIL VC_SUPPORT_API_HOST VC_SUPPORT_FORM_ID
        VC_APP_SENTRY_DSN VC_APP_SENTRY_ISSUES_URL VC_HELPER_SENTRY_DSN VC_HELPER_SENTRY_ISSUES_URL)
    if("${${setting}}" MATCHES "[\"\\\\\n\r]")
        message(FATAL_ERROR "${setting} must not hold quotes, backslashes or line breaks")
    endif()
endforeach()
# A host, not a URL: every address built from it is https:// by construction.
foreach(setting VC_SITE_HOST VC_SUPPORT_API_HOST)
    if(NOT "${${setting}}" STREQUAL "" AND NOT "${${setting}}" MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
        message(FATAL_ERROR "${setting} must be a host name (optionally host:port), without scheme or path")
    endif()
endforeach()
if(NOT "${VC_SUPPORT_FORM_ID}" STREQUAL "" AND NOT "${VC_SUPPORT_FORM_ID}" MATCHES "^[a-z0-9]+$")
    message(FATAL_ERROR "VC_SUPPORT_FORM_ID must hold lowercase letters and digits only")
endif()

set(VC_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${VC_GENERATED_DIR}/support/BuildSettings.h @ONLY)
add_library(vc_build_settings INTERFACE)
target_include_directories(vc_build_settings INTERFACE ${VC_GENERATED_DIR})
