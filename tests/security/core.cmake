# Tests of the secure core: values, certificate, identity storage, TXT and trust store.
vc_add_gtest(vc_security_core_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/core/CoreTestSupport.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/CertificateFactoryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/DeviceIdentityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/FingerprintTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/KeychainIdentityStoreTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/SecureTXTTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/SecurityErrorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/TrustDecisionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/TrustStoreTest.cpp
    LIBS vc_security_core
    LABELS security)
target_compile_definitions(vc_security_core_tests PRIVATE VC_CORE_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/core/data")
