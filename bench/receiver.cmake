# vc_bench_receiver: a storm of connections against the secure receiver while eight transfers
# run, beside the same transfers without the storm; "plain" sends one large printout through a
# real helper into "Saved Printouts" beside a raw copy. Run by hand: build/bench/vc_bench_receiver.
add_executable(vc_bench_receiver
    ${CMAKE_CURRENT_LIST_DIR}/receiver/ReceiverLoad.cpp
    ${CMAKE_SOURCE_DIR}/tests/helper/secure/SecurePeer.cpp)
target_include_directories(vc_bench_receiver PRIVATE ${CMAKE_SOURCE_DIR}/tests/helper/secure ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vc_bench_receiver PRIVATE vc_helper_secure vc_security_testing vc_security_tls vc_support
    Qt6::Network Qt6::Widgets)
add_dependencies(vc_bench_receiver VellumcastHelper)
target_compile_definitions(vc_bench_receiver PRIVATE VC_HELPER_PROGRAM="$<TARGET_FILE:VellumcastHelper>")
