# quorbel-upload: tests of the command line, of proxies and of the upload library's boundary.

# The command line's own code, uploading to the relay a test names in its environment.
add_executable(quorbel-upload-testrelay cliupload_testrelay.cpp)
target_link_libraries(quorbel-upload-testrelay PRIVATE quorbel_cli)

add_library(quorbel_clisupport STATIC support/cliprocess.h support/cliprocess.cpp)
target_link_libraries(quorbel_clisupport PUBLIC Qt5::Core)
target_compile_definitions(quorbel_clisupport PRIVATE
    QUORBEL_UPLOAD_BIN="$<TARGET_FILE:quorbel-upload>"
    QUORBEL_UPLOAD_TEST_BIN="$<TARGET_FILE:quorbel-upload-testrelay>"
    QUORBEL_TEST_CERTS="${QUORBEL_TEST_CERTS_DIR}")
add_dependencies(quorbel_clisupport quorbel-upload quorbel-upload-testrelay)

# CommonMark's reference parser renders the Markdown output in tests.
find_program(QUORBEL_CMARK cmark)
if(NOT QUORBEL_CMARK)
    message(FATAL_ERROR "cmark not found: install Debian's cmark package (scripts/setup)")
endif()
quorbel_test(tst_cli)
target_link_libraries(tst_cli PRIVATE quorbel_relaysupport quorbel_clisupport quorbel_cli)
target_include_directories(tst_cli PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tst_cli PRIVATE PROJECT_VERSION="${PROJECT_VERSION}"
    QUORBEL_CMARK="${QUORBEL_CMARK}")

# A proxy that answers TLS itself, as an intercepting middlebox does.
find_package(OpenSSL REQUIRED)
add_executable(quorbel_interceptproxy interceptproxy.cpp)
target_link_libraries(quorbel_interceptproxy PRIVATE OpenSSL::SSL)

add_library(quorbel_proxysupport STATIC support/proxyprocess.h support/proxyprocess.cpp)
target_link_libraries(quorbel_proxysupport PUBLIC Qt5::Core)
target_compile_definitions(quorbel_proxysupport PRIVATE
    QUORBEL_INTERCEPT_PROXY_BIN="$<TARGET_FILE:quorbel_interceptproxy>"
    QUORBEL_TEST_CERTS="${QUORBEL_TEST_CERTS_DIR}")
add_dependencies(quorbel_proxysupport quorbel_interceptproxy)

quorbel_test(tst_proxy)
target_link_libraries(tst_proxy PRIVATE quorbel_relaysupport quorbel_clisupport quorbel_proxysupport)

# The upload library's boundary, checked on files of the test's own, and the built binaries.
get_property(quorbel_forbidden GLOBAL PROPERTY QUORBEL_UPLOAD_FORBIDDEN_INCLUDES)
string(REPLACE ";" "|" quorbel_forbidden "${quorbel_forbidden}")
quorbel_test(tst_clibuild)
target_link_libraries(tst_clibuild PRIVATE quorbel_clisupport)
target_compile_definitions(tst_clibuild PRIVATE
    QUORBEL_CMAKE="${CMAKE_COMMAND}"
    QUORBEL_BOUNDARY_SCRIPT="${PROJECT_SOURCE_DIR}/cmake/uploadboundary.cmake"
    QUORBEL_BOUNDARY_FORBIDDEN="${quorbel_forbidden}"
    QUORBEL_UPLOAD_SOURCES="${PROJECT_SOURCE_DIR}/upload"
    QUORBEL_UPLOAD_LINKS="${CMAKE_BINARY_DIR}/upload/quorbel_upload-links.txt"
    QUORBEL_WINDOW_BIN="$<TARGET_FILE:quorbel>")
add_dependencies(tst_clibuild quorbel)
