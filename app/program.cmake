# vc_app: the start-up of the main application (defaults, logging, the launch order, files handed
# to the program); Vellumcast: a thin main over it.
add_library(vc_app STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/PdfService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PdfService.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/vellumcast_app.qrc
)
target_link_libraries(vc_app PUBLIC vc_app_ui vc_app_helper vc_app_periphery vc_platform_cups vc_build_settings)
# The version the per-user print service records ("serviceBundleVersion"), and the script that
# adds the system's print queue, which the program names when the queue is missing: installed,
# the one under its prefix; run from a build, the source tree's.
target_compile_definitions(vc_app PRIVATE
    VC_BUNDLE_VERSION="${PROJECT_VERSION}"
    VC_INSTALLED_PRINT_TARGET_SCRIPT="${VC_INSTALL_PRINTTARGETDIR}/install-print-target.sh"
    VC_INSTALL_PRINT_TARGET_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/install-print-target.sh")

# The window icon comes with the program (the helper carries the same resource).
add_executable(Vellumcast ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/resources/vellumcast_icon.qrc)
target_link_libraries(Vellumcast PRIVATE vc_app)
set_target_properties(Vellumcast PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VC_BIN_OUTPUT_DIR})
# Installed by cmake/VcInstall.cmake.
