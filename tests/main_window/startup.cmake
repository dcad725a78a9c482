# The main window's start-up, its EFI footer and its keychain prompt, on the real scene.
zt_add_gtest(test_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup.cpp
             ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp LIBS zt_windows)
zt_add_gtest(test_footer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_footer.cpp
             ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp LIBS zt_windows)
# Runs each of its tests on a private session bus with an unlocked keyring of its own.
zt_add_gtest(test_keychain_prompt SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keychain_prompt.cpp
             ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp LIBS zt_windows)
# The built application itself, started in a fresh home with the fixture job script.
zt_add_gtest(test_startup_bundle SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_bundle.cpp
             LIBS zt_windows)
