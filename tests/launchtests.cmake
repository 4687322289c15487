# The window as a program: its command line and one window per user.
# Tests added here are registered with quorbel_test() from CMakeLists.txt.
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
add_executable(quorbel_localsend localsend.cpp)
target_link_libraries(quorbel_localsend PRIVATE Qt5::Core Qt5::Network)

quorbel_test(tst_launch TIMEOUT 600)
target_link_libraries(tst_launch PRIVATE quorbel_app)
target_compile_definitions(tst_launch PRIVATE
    QUORBEL_PROGRAM="$<TARGET_FILE:quorbel>"
    QUORBEL_LOCALSEND="$<TARGET_FILE:quorbel_localsend>"
    QUORBEL_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_launch quorbel quorbel_localsend)
