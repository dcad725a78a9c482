#include "core/window_controller.h"

#include "platform/appkit/application.h"
#include "platform/appkit/view_controller.h"

bool WindowController::windowShouldClose(platform::Window&) {
    platform::Application::shared().stop();
    return false;
}

ZT_REGISTER_WINDOW_CONTROLLER(WindowController)
