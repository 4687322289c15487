# Tests added here are registered with quorbel_test() from CMakeLists.txt.

# Raw TLS clients that send what no HTTP client would: OpenSSL directly.
find_package(OpenSSL REQUIRED)
quorbel_test(tst_relayconnections)
target_link_libraries(tst_relayconnections PRIVATE quorbel_relaysupport OpenSSL::SSL)
quorbel_test(tst_relaylifecycle)
target_link_libraries(tst_relaylifecycle PRIVATE quorbel_relaysupport)
quorbel_test(tst_relayredirect)
target_link_libraries(tst_relayredirect PRIVATE quorbel_relaysupport)

# Without cpp-httplib a configure with tests on stops at once and names the package to install
# (pkg-config is hidden from it, so the relay's library is not found).
add_test(NAME configure_without_httplib
         COMMAND ${CMAKE_COMMAND} --fresh -S ${PROJECT_SOURCE_DIR}
                 -B ${CMAKE_CURRENT_BINARY_DIR}/configure-without-httplib -G ${CMAKE_GENERATOR}
                 -DQUORBEL_BUILD_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
set_tests_properties(configure_without_httplib PROPERTIES
    PASS_REGULAR_EXPRESSION "needs cpp-httplib: install[ \n]+libcpp-httplib-dev" TIMEOUT 120)
