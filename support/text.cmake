# Cutting names to a byte or code-unit limit at a character boundary, the safe file name of a
# document's title, the order names are sorted in and the plain, isolated form of names from
# others; Qt Core only, so that the platform layers below the support library use the same cut.
add_library(vc_support_text STATIC
    ${CMAKE_CURRENT_LIST_DIR}/text/TextPrefix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text/TextPrefix.h
    ${CMAKE_CURRENT_LIST_DIR}/text/SafeFileName.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text/SafeFileName.h
    ${CMAKE_CURRENT_LIST_DIR}/text/NaturalOrder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text/NaturalOrder.h
    ${CMAKE_CURRENT_LIST_DIR}/text/ForeignText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text/ForeignText.h
)
target_include_directories(vc_support_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_support_text PUBLIC Qt6::Core)
