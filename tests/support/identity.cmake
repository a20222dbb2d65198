# Tests of identity loading and the trust-store files, over real files and real user defaults.
vc_add_gtest(vc_support_identity_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/identity/SecureTransferIdentityTest.cpp
    LIBS vc_support_identity
    LABELS support)
target_include_directories(vc_support_identity_tests PRIVATE ${VC_TESTS_INCLUDE_DIR})
