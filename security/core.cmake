# Values and storage of the secure transfer: fingerprints, the device certificate, identities and
# their file store, the TXT advertisement and the trust store. No Qt, no logging.
add_library(vc_security_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Base64URL.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CertificateFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceIdentity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileKeychainItemStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Fingerprint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeychainIdentityStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpenSslHandles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecureTXT.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecurityError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrustDecision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrustStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrustStoreBackend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrustStoreDocument.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TxtRecord.cpp
)
set_target_properties(vc_security_core PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
target_include_directories(vc_security_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vc_security_core PUBLIC OpenSSL::Crypto nlohmann_json::nlohmann_json)
