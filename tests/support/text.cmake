# Tests of the cut of names to a limit at a character boundary.
vc_add_gtest(vc_support_text_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/text/TextPrefixTest.cpp
    LIBS vc_support_text
    LABELS support)
