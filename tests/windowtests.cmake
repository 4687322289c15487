# Tests added here are registered with quorbel_test() from CMakeLists.txt.
quorbel_test(tst_dragdrop)
target_link_libraries(tst_dragdrop PRIVATE quorbel_relaysupport)
quorbel_test(tst_preview)
quorbel_test(tst_failurereasons TIMEOUT 600)
target_link_libraries(tst_failurereasons PRIVATE quorbel_relaysupport)
quorbel_test(tst_progress)
target_link_libraries(tst_progress PRIVATE quorbel_relaysupport)
