# Files written where other people's names reach: never replaced, never through a planted link,
# never seen half-written. One implementation for the helper's Incoming and archive, the printout
# library and the Trash.
add_library(vc_platform_files STATIC
    ${CMAKE_CURRENT_LIST_DIR}/files/SafeFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/SafeFile.h
)
target_link_libraries(vc_platform_files PUBLIC Qt6::Core)
