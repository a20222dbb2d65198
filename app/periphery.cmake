# vc_app_periphery: the main application's links to the maker's web site and its update and news
# checks, the usage record and the newsletter prompt, without widgets; alerts go through the
# presenter it is given.
add_library(vc_app_periphery STATIC
    ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinks.h
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdateChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdateChecker.h
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdaterHooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UpdaterHooks.h
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UsageRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periphery/UsageRecord.h
)
target_include_directories(vc_app_periphery PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_app_periphery PUBLIC vc_app_library vc_platform_https vc_build_settings Qt6::Core)
