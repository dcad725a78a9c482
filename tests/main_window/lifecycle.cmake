zt_add_gtest(test_lifecycle SOURCES test_lifecycle.cpp main_window_fixture.cpp LIBS zt_windows)
