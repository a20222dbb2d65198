# The Trusted Devices model over real trust-store files in a private home.
add_library(vc_app_trust_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/trust/TrustedDevicesTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trust/TrustedDevicesTestSupport.h
)
target_include_directories(vc_app_trust_test_support PUBLIC ${VC_TESTS_INCLUDE_DIR})
target_link_libraries(vc_app_trust_test_support PUBLIC vc_support_identity Qt6::Core)

vc_add_gtest(vc_app_trust_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/trust/TrustedDevicesModelTest.cpp
    LIBS vc_app_trust vc_app_trust_test_support
)
