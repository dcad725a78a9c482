#pragma once
// A view controller that adds nothing to the platform's: a scene can name it as its
// zController, though none of ours does.

#include "platform/appkit/view_controller.h"

class ViewController : public platform::ViewController {};
