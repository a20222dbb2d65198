# Listening sockets on Qt's event loop (accept, full backlog, waiting out a descriptor shortage),
# the per-address connection slots every network service of the helper counts with, and the
# connector that races a device's addresses for both senders.
add_library(vc_platform_net STATIC
    ${CMAKE_CURRENT_LIST_DIR}/net/ConnectionSlots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/ConnectionSlots.h
    ${CMAKE_CURRENT_LIST_DIR}/net/TcpConnector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/TcpConnector.h
    ${CMAKE_CURRENT_LIST_DIR}/net/TcpListener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/TcpListener.h)
target_link_libraries(vc_platform_net PUBLIC Qt6::Core Qt6::Network)

# The HTTPS client of both programs (update and news feeds, support messages, crash uploads).
add_library(vc_platform_https STATIC
    ${CMAKE_CURRENT_LIST_DIR}/net/HttpsClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/HttpsClient.h)
target_link_libraries(vc_platform_https PUBLIC Qt6::Core Qt6::Network)
