# Parsers of the secure core that read what others wrote: TXT records, the trust-store file and
# peer certificates.
if(TARGET vc_security_core)
    vc_add_fuzzer(vc_fuzz_txt_advertisement
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/TxtAdvertisementFuzzer.cpp
        LIBS vc_security_core
        CORPUS ${CMAKE_CURRENT_LIST_DIR}/core/corpus-txt)
    vc_add_fuzzer(vc_fuzz_trust_store_document
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/TrustStoreDocumentFuzzer.cpp
        LIBS vc_security_core
        CORPUS ${CMAKE_CURRENT_LIST_DIR}/core/corpus-trust-store)
    vc_add_fuzzer(vc_fuzz_certificate_identifier
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/CertificateIdentifierFuzzer.cpp
        LIBS vc_security_core
        CORPUS ${CMAKE_CURRENT_LIST_DIR}/core/corpus-certificate)
endif()
