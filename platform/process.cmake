# Instances of a program found by user and executable path in /proc, the session each belongs
# to, signals sent through pidfds so that a pid reused by an unrelated process is never hit, and
# children started and watched through their pidfds.
add_library(vc_platform_process STATIC
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessScan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessScan.h
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessSession.h
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process/ProcessWatch.h
    ${CMAKE_CURRENT_LIST_DIR}/process/Termination.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process/Termination.h)
target_link_libraries(vc_platform_process PUBLIC Qt6::Core)
