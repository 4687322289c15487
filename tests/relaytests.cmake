# Tests added here are registered with quorbel_test() from CMakeLists.txt.

# Raw TLS clients that send what no HTTP client would: OpenSSL directly.
find_package(OpenSSL REQUIRED)
quorbel_test(tst_relayconnections)
target_link_libraries(tst_relayconnections PRIVATE quorbel_relaysupport OpenSSL::SSL)
quorbel_test(tst_relaylifecycle)
target_link_libraries(tst_relaylifecycle PRIVATE quorbel_relaysupport)
quorbel_test(tst_relayredirect)
target_link_libraries(tst_relayredirect PRIVATE quorbel_relaysupport)
