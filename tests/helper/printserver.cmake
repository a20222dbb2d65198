vc_add_gtest(tst_printserver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServerTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintFileNamesTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/IncomingFolderTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/ConfirmationTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/WaitingRoomTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PresenterWidgetsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/EndToEndTest.cpp
    LIBS vc_printserver vc_helper_service Qt6::Network Qt6::Test)
