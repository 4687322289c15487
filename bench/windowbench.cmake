# Window benchmarks.
if(TARGET quorbel_benchsupport)
    add_executable(bench_window bench_window.cpp)
    target_link_libraries(bench_window PRIVATE quorbel_benchsupport quorbel_lib quorbel_relaysupport)
endif()
