# Tests of the cut of names to a limit at a character boundary, of safe file names and of the
# order names are sorted in, and of the plain, isolated form of names from others.
vc_add_gtest(vc_support_text_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/text/TextPrefixTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/text/SafeFileNameTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/text/NaturalOrderTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/text/ForeignTextTest.cpp
    LIBS vc_support_text Qt6::Gui
    LABELS support)
