# Script runner's foundation pieces: UTF-8 of a stream in pieces, child processes.
zt_add_gtest(test_utf8_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_utf8_stream.cpp)
zt_add_gtest(test_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_process.cpp)
