# Main queue, global queue and run loop; the job-script runner on top of them.
zt_add_gtest(test_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dispatch.cpp)

# Held user input is shown with a click queued the way the window system queues one, which takes
# Qt's platform interface (Debian: qt6-base-private-dev). Without it that one case is skipped.
set(_zt_runner_libs)
get_target_property(_zt_gui_private_dirs Qt6::GuiPrivate INTERFACE_INCLUDE_DIRECTORIES)
find_file(ZT_QPA_WINDOW_SYSTEM_HEADER qpa/qwindowsysteminterface.h
          PATHS ${_zt_gui_private_dirs} NO_DEFAULT_PATH)
if(ZT_QPA_WINDOW_SYSTEM_HEADER)
    set(_zt_runner_libs Qt6::GuiPrivate)
endif()
zt_add_gtest(test_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_runner.cpp LIBS ${_zt_runner_libs})
if(ZT_QPA_WINDOW_SYSTEM_HEADER)
    target_compile_definitions(test_runner PRIVATE ZT_HAVE_QPA=1)
endif()
