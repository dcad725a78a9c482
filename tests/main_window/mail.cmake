zt_add_gtest(test_mail SOURCES test_mail.cpp main_window_fixture.cpp LIBS zt_windows)
