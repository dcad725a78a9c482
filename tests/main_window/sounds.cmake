zt_add_gtest(test_sounds SOURCES test_sounds.cpp main_window_fixture.cpp LIBS zt_windows)
