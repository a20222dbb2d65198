# vc_bench_discovery: time from a device's publication to its row in the device list, beside
# avahi-browse in the same run, on a private mDNS host it starts as root. Run by hand:
# build/bench/vc_bench_discovery.
add_executable(vc_bench_discovery ${CMAKE_CURRENT_LIST_DIR}/discovery/DiscoveryBench.cpp)
target_link_libraries(vc_bench_discovery PRIVATE vc_app_sending vc_platform_avahi vc_support Qt6::Gui)
target_compile_definitions(vc_bench_discovery PRIVATE VC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
