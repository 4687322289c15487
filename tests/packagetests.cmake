# Tests added here are registered with quorbel_test() from CMakeLists.txt.
