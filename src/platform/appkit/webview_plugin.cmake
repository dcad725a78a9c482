# The web view's engine as a plugin of its own (Contents/MacOS/libzt_webview.so), loaded by
# platform::WebView only when a scene that holds a web view opens. zt_appkit does not link
# QtWebEngine, so the main window alone maps none of it and starts no web engine process.
# Include once from the top-level CMakeLists.txt, after the Zentrova target.
if(NOT TARGET zt_webview)
    find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets)
    add_library(zt_webview MODULE
        ${CMAKE_CURRENT_LIST_DIR}/webview_plugin/web_engine_backend.cpp
        ${CMAKE_CURRENT_LIST_DIR}/web_engine_internal.h)
    target_include_directories(zt_webview PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
    target_link_libraries(zt_webview PRIVATE Qt6::WebEngineWidgets Qt6::Widgets)
    set_target_properties(zt_webview PROPERTIES
        AUTOMOC OFF
        PREFIX "lib"
        LIBRARY_OUTPUT_DIRECTORY "${ZT_BUNDLE_MACOS}")
    add_dependencies(Zentrova zt_webview)
endif()
