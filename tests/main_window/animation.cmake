zt_add_gtest(test_animation SOURCES test_animation.cpp main_window_fixture.cpp LIBS zt_windows)
