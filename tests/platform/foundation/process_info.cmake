# Process information and translations; starting programs detached.
zt_add_gtest(test_process_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_process_info.cpp)
zt_add_gtest(test_detached_spawn SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_detached_spawn.cpp)
