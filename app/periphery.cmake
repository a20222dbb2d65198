# vc_app_periphery: the main application's links to the maker's web site, without widgets.
add_library(vc_app_periphery STATIC
    ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periphery/SiteLinks.h
)
target_include_directories(vc_app_periphery PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_app_periphery PUBLIC vc_build_settings Qt6::Core)
