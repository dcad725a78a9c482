zt_add_gtest(test_report SOURCES test_report.cpp main_window_fixture.cpp LIBS zt_windows)
