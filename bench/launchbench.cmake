# A second launch handing its files to the open window, the built program twice.
add_executable(bench_launch bench_launch.cpp)
target_link_libraries(bench_launch PRIVATE Qt5::Core)
target_compile_definitions(bench_launch PRIVATE QUORBEL_PROGRAM="$<TARGET_FILE:quorbel>")
add_dependencies(bench_launch quorbel)
