vc_add_fuzzer(fuzz_support_plist
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/support/fuzz_support_plist.cpp
    LIBS vc_support
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/support/corpus)
