# vc_app_helper: the main application's management of the helper, without widgets: which helper
# runs, launched or started at login, the login item (an XDG autostart entry) and the reset of
# the helper's printing confirmations. Its alerts go through the presenter it is given.
add_library(vc_app_helper STATIC
    ${CMAKE_CURRENT_LIST_DIR}/helper/HelperManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/HelperManager.h
    ${CMAKE_CURRENT_LIST_DIR}/helper/LoginItemController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/LoginItemController.h
)
target_link_libraries(vc_app_helper PUBLIC vc_app_library vc_platform_process vc_platform_desktop vc_support Qt6::Core)
