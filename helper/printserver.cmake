# The print server: what the helper offers, and what it does with each printout it receives.
add_library(vc_printserver STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PrintServer.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintFileNames.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintFileNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintPdfRendering.h
    ${CMAKE_CURRENT_LIST_DIR}/PrintPdfRendering.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IncomingFolder.h
    ${CMAKE_CURRENT_LIST_DIR}/IncomingFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Confirmation.h
    ${CMAKE_CURRENT_LIST_DIR}/WaitingRoom.h
    ${CMAKE_CURRENT_LIST_DIR}/WaitingRoom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Confirmation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Presenter.h
    ${CMAKE_CURRENT_LIST_DIR}/PresenterWidgets.h
    ${CMAKE_CURRENT_LIST_DIR}/PresenterWidgets.cpp)
target_link_libraries(vc_printserver PUBLIC
    vc_platform_cups vc_printout vc_support
    Qt6::Widgets Qt6::PrintSupport Qt6::Pdf
    # the plain service carries the advertisement; printers that change rebuild its record
    vc_helper_service)
