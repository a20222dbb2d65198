# The shared application layer of both programs: folders, temporary files, logging, user
# defaults, property lists, the helper's session-bus notification and the command line.
add_library(vc_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AppSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.h
    ${CMAKE_CURRENT_LIST_DIR}/DesktopSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopSession.h
    ${CMAKE_CURRENT_LIST_DIR}/Extensions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Extensions.h
    ${CMAKE_CURRENT_LIST_DIR}/HelperNotification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HelperNotification.h
    ${CMAKE_CURRENT_LIST_DIR}/Identifiers.h
    ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Log.h
    ${CMAKE_CURRENT_LIST_DIR}/PdfSignature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PdfSignature.h
    ${CMAKE_CURRENT_LIST_DIR}/SplitWork.h
    ${CMAKE_CURRENT_LIST_DIR}/Plist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Plist.h
    ${CMAKE_CURRENT_LIST_DIR}/SupportCenter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SupportCenter.h
    ${CMAKE_CURRENT_LIST_DIR}/Temporary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Temporary.h
    ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.h
    ${CMAKE_CURRENT_LIST_DIR}/XdgPaths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgPaths.h
)
target_include_directories(vc_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_support
    PUBLIC vc_support_text vc_platform_fd vc_platform_https Qt6::Core Qt6::DBus spdlog::spdlog PkgConfig::PLIST)
# The version --version tells.
target_compile_definitions(vc_support PRIVATE VC_PROGRAM_VERSION="${PROJECT_VERSION}")
