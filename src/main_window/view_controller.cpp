#include "main_window/view_controller.h"

ZT_REGISTER_CONTROLLER(ViewController)
