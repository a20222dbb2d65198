# DNS-SD through the Avahi client library, driven by Qt's event loop of whichever thread owns
# the publisher or browser.
add_library(vc_platform_avahi STATIC
    ${CMAKE_CURRENT_LIST_DIR}/avahi/QtAvahiPoll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/QtAvahiPoll.h
    ${CMAKE_CURRENT_LIST_DIR}/avahi/AvahiConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/AvahiConnection.h
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ComputerName.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ComputerName.h
    ${CMAKE_CURRENT_LIST_DIR}/avahi/TxtRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/TxtRecord.h
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ServicePublisher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ServicePublisher.h
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ServiceBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi/ServiceBrowser.h)
# The TXT record type is the secure core's: one type and one parser for what is published and read.
target_link_libraries(vc_platform_avahi PUBLIC Qt6::Core Qt6::Network vc_security_core PRIVATE vc_support_text PkgConfig::AVAHI)
