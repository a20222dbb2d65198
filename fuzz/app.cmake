vc_add_fuzzer(fuzz_app_feeds
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/FeedFuzzer.cpp
    LIBS vc_app_periphery
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/app/corpus-feeds)
