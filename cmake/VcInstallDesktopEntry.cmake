# Runs at install time (cmake/VcInstall.cmake sets the VC_ values): installs the desktop entry
# with Exec naming the installed program by its absolute path under the final prefix (DESTDIR
# only stages the files, so it is not part of the path).
# The prefix was checked before anything was installed (cmake/VcInstall.cmake).
set(program "${CMAKE_INSTALL_PREFIX}/${VC_INSTALLED_PROGRAM}")
file(READ "${VC_DESKTOP_ENTRY_SOURCE}" entry)
string(REGEX REPLACE "(^|\n)Exec=[^\n]*" "\\1Exec=\"${program}\" %F" entry "${entry}")

# A folder of its own per destination: several installs of one build may run at once.
string(SHA1 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
get_filename_component(name "${VC_DESKTOP_ENTRY_SOURCE}" NAME)
set(staged "${VC_INSTALL_WORK_DIR}/${destination}/${name}")
file(WRITE "${staged}" "${entry}")
set(folder "${VC_DESKTOP_ENTRY_DESTINATION}")
if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${staged}")
file(REMOVE_RECURSE "${VC_INSTALL_WORK_DIR}/${destination}")
