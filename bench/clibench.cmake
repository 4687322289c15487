# Command-line and sink benchmarks: quorbel-upload beside curl, sending to an nginx sink.
if(TARGET quorbel_benchsupport)
    target_sources(quorbel_benchsupport PRIVATE nginxsink.h nginxsink.cpp)
    target_link_libraries(quorbel_benchsupport PUBLIC quorbel_upload quorbel_loopback)

    add_executable(bench_cli bench_cli.cpp)
    target_link_libraries(bench_cli PRIVATE quorbel_benchsupport)
    target_compile_definitions(bench_cli PRIVATE
        QUORBEL_UPLOAD_TEST_BIN="$<TARGET_FILE:quorbel-upload-testrelay>"
        QUORBEL_TEST_CERTS="${CMAKE_BINARY_DIR}/certs") # made by tests/CMakeLists.txt
    add_dependencies(bench_cli quorbel-upload-testrelay)
endif()
