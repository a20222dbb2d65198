# The printout dictionary: its keys and types, the reader the helper uses and the builder the
# sender uses, so that both ends agree by construction.
add_library(vc_printout STATIC
    ${CMAKE_CURRENT_LIST_DIR}/printout/Printout.h
    ${CMAKE_CURRENT_LIST_DIR}/printout/Printout.cpp)
target_link_libraries(vc_printout PUBLIC Qt6::Core)
