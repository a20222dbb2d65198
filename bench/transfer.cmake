# Secure transfer throughput and receiver memory against openssl's own s_client/s_server.
add_executable(vc_bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer/TransferBench.cpp)
target_link_libraries(vc_bench_transfer PRIVATE vc_security_tls vc_security_testing vc_platform_net)
