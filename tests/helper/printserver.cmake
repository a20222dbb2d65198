vc_add_gtest(tst_printserver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServerTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintFileNamesTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/IncomingFolderTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/ConfirmationTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PresenterWidgetsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/printserver/PrintServerTest.cpp
    LIBS vc_printserver Qt6::Test)
# The whole road over real TCP, once the plain service exists.
if(TARGET vc_helper_service)
    target_sources(tst_printserver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/printserver/EndToEndTest.cpp)
    target_link_libraries(tst_printserver PRIVATE vc_helper_service Qt6::Network)
endif()
