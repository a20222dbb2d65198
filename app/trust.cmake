# vc_app_trust: the devices both programs pinned, as the Trusted Devices window lists and forgets
# them, without widgets.
add_library(vc_app_trust STATIC
    ${CMAKE_CURRENT_LIST_DIR}/trust/TrustedDevicesModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trust/TrustedDevicesModel.h
)
target_link_libraries(vc_app_trust PUBLIC vc_support_identity vc_support Qt6::Core)
