# The print server: what the helper offers, and what it does with each printout it receives.
# Every alert and panel goes through the presenter interface, so this library has no widgets.
add_library(vc_helper_printserver STATIC
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServer.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintoutCompletion.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintoutCompletion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrinterQueues.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrinterQueues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintoutSaving.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintoutSaving.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintFileNames.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintFileNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/IncomingFolder.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/IncomingFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/Confirmation.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/Confirmation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/WaitingRoom.h
    ${CMAKE_CURRENT_LIST_DIR}/printserver/WaitingRoom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printserver/Presenter.h)
target_link_libraries(vc_helper_printserver PUBLIC
    vc_platform_cups vc_platform_files vc_printout vc_support Qt6::Pdf
    # the plain service carries the advertisement; printers that change rebuild its record
    vc_helper_service)
