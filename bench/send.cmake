# vc_bench_send: a plain send of a large PDF from Printer to the real helper on loopback, beside a
# raw loopback copy of the same serialised bytes, or a secure one beside openssl's s_client and
# s_server. Run by hand: build/bench/vc_bench_send plain 150, build/bench/vc_bench_send secure 150.
add_executable(vc_bench_send ${CMAKE_CURRENT_LIST_DIR}/send/SendBench.cpp)
target_link_libraries(vc_bench_send PRIVATE vc_app_sending vc_support vc_bench_openssl_baseline vc_security_testing Qt6::Gui)
add_dependencies(vc_bench_send VellumcastHelper)
target_compile_definitions(vc_bench_send PRIVATE VC_HELPER_PROGRAM="$<TARGET_FILE:VellumcastHelper>" VC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
