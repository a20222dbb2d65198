# Secure transfer throughput and receiver memory against openssl's own s_client/s_server and
# against a plain OpenSSL loop of the benchmark's own.
# The openssl baselines, shared with the secure send benchmark.
add_library(vc_bench_openssl_baseline STATIC ${CMAKE_CURRENT_LIST_DIR}/transfer/OpensslBaseline.cpp)
target_include_directories(vc_bench_openssl_baseline PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(vc_bench_openssl_baseline PRIVATE OpenSSL::SSL Threads::Threads)
set_target_properties(vc_bench_openssl_baseline PROPERTIES AUTOMOC OFF)
add_executable(vc_bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer/TransferBench.cpp)
target_link_libraries(vc_bench_transfer PRIVATE vc_bench_openssl_baseline vc_security_tls vc_security_testing vc_platform_net)
