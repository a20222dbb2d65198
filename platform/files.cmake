# Files written where other people's names reach: never replaced, never through a planted link,
# never seen half-written. One implementation for the helper's Incoming and archive, the printout
# library and the Trash; the owning descriptor and write-all underneath, without Qt, also for the
# print target's backend.
add_library(vc_platform_fd STATIC
    ${CMAKE_CURRENT_LIST_DIR}/files/PrivateFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/PrivateFolder.h
    ${CMAKE_CURRENT_LIST_DIR}/files/UniqueFd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/UniqueFd.h
)
target_include_directories(vc_platform_fd PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(vc_platform_fd PROPERTIES AUTOMOC OFF AUTORCC OFF)

add_library(vc_platform_files STATIC
    ${CMAKE_CURRENT_LIST_DIR}/files/SafeFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/SafeFile.h
)
target_link_libraries(vc_platform_files PUBLIC vc_platform_fd Qt6::Core)
