# The secure frame reader, fed arbitrary bytes cut into arbitrary chunks.
vc_add_fuzzer(vc_fuzz_frame_reader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer/FrameReaderFuzzer.cpp
    LIBS vc_security_transfer
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/transfer/corpus)
