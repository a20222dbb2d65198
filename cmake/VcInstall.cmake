# What `cmake --install BUILD --prefix P` (with DESTDIR too) puts under P:
#   bin/Vellumcast                                    the main program
#   libexec/vellumcast/VellumcastHelper               its helper, where the program looks for it
#   lib/vellumcast/printtarget/                       the print target: the CUPS backend
#       vellumcast, Vellumcast.ppd, install-print-target.sh    "vellumcast", its driver file,
#                                                     and the script that adds both to CUPS
#   share/applications/com.tamsel.VellumcastMac.desktop
#   share/icons/hicolor/{scalable,48x48,256x256}/apps/com.tamsel.VellumcastMac.{svg,png}
#   share/man/man1/Vellumcast.1, VellumcastHelper.1
#   share/doc/vellumcast/License.html                 the licence text the program shows
# The print target is not added to CUPS by the install: that needs root once per computer
# (lib/vellumcast/printtarget/install-print-target.sh).
include(GNUInstallDirs)

set(VC_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/app/resources)
# The desktop entry's file name, its Icon= and the icon files' names: one name, the main
# program's identifier, which is also the desktop file name the program gives Qt.
set(VC_DESKTOP_ID com.tamsel.VellumcastMac)
set(VC_INSTALL_WORK_DIR ${CMAKE_BINARY_DIR}/install-work)

# Before anything is copied: the desktop entry names the program by its path under the prefix,
# in Exec's double quotes, where these characters would need escapes of their own and % starts a
# field code. Refused rather than an entry that runs something else, or half an install.
install(CODE [[
    if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
        message(FATAL_ERROR "The installation prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
    endif()
    if(CMAKE_INSTALL_PREFIX MATCHES "[\"`$\\\\%]" OR CMAKE_INSTALL_PREFIX MATCHES "[\n\r\t]")
        message(FATAL_ERROR "The installation prefix must not hold \", `, $, \\, % or control characters "
                            "(the desktop entry names the program by its path): ${CMAKE_INSTALL_PREFIX}")
    endif()
]])
install(TARGETS Vellumcast RUNTIME DESTINATION ${VC_INSTALL_BINDIR})
install(TARGETS VellumcastHelper RUNTIME DESTINATION ${VC_INSTALL_HELPERDIR})
install(TARGETS vellumcast_backend RUNTIME DESTINATION ${VC_INSTALL_PRINTTARGETDIR})
install(FILES ${VC_PRINT_TARGET_PPD} DESTINATION ${VC_INSTALL_PRINTTARGETDIR})
# Installed, the script takes the backend and the driver file from its own folder.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/install-print-target.sh DESTINATION ${VC_INSTALL_PRINTTARGETDIR})

# The desktop entry names the installed program by its absolute path, so that the menu starts
# it whether or not the prefix's bin folder is on PATH; the prefix is known only at install time.
install(CODE "
    set(VC_DESKTOP_ENTRY_SOURCE \"${VC_RESOURCES_DIR}/${VC_DESKTOP_ID}.desktop\")
    set(VC_DESKTOP_ENTRY_DESTINATION \"${CMAKE_INSTALL_DATADIR}/applications\")
    set(VC_INSTALLED_PROGRAM \"${VC_INSTALL_BINDIR}/Vellumcast\")
    set(VC_INSTALL_WORK_DIR \"${VC_INSTALL_WORK_DIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VcInstallDesktopEntry.cmake)

# The icon: the SVG of the program, and the bitmap sizes that desktops without an SVG loader and
# the icon theme's minimum (48 px) ask for, rendered from it at build time with Qt's SVG module.
set(VC_ICON_SVG ${VC_RESOURCES_DIR}/${VC_DESKTOP_ID}.svg)
install(FILES ${VC_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
add_executable(vc_render_icon ${VC_RESOURCES_DIR}/RenderIcon.cpp)
target_link_libraries(vc_render_icon PRIVATE Qt6::Svg Qt6::Gui)
set_target_properties(vc_render_icon PROPERTIES AUTOMOC OFF AUTORCC OFF)
set(VC_ICON_PNGS)
foreach(size 48 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VC_DESKTOP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND vc_render_icon ${VC_ICON_SVG} ${size} ${png}
        DEPENDS vc_render_icon ${VC_ICON_SVG}
        COMMENT "Rendering the icon at ${size} px"
        VERBATIM)
    list(APPEND VC_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vc_icon_pngs ALL DEPENDS ${VC_ICON_PNGS})

# The manual pages, with the version of this build.
foreach(page Vellumcast VellumcastHelper)
    configure_file(${CMAKE_SOURCE_DIR}/doc/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES ${VC_RESOURCES_DIR}/License.html DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vellumcast)
