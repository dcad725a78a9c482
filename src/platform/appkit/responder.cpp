#include "platform/appkit/responder.h"

namespace platform {

namespace {
Responder*& applicationResponderSlot() {
    static Responder* responder = nullptr;
    return responder;
}
} // namespace

Object::~Object() = default;
Responder::~Responder() = default;

bool Responder::respondsTo(const std::string& selector) const {
    return actions_.count(selector) != 0;
}

bool Responder::perform(const std::string& selector, Sender sender) {
    const auto it = actions_.find(selector);
    if (it == actions_.end())
        return false;
    // A copy: the action may replace the table (or its owner) while it runs.
    const Action action = it->second;
    action(std::move(sender));
    return true;
}

void Responder::addAction(const std::string& selector, Action action) {
    actions_[selector] = std::move(action);
}

void Responder::setApplicationResponder(Responder* responder) {
    applicationResponderSlot() = responder;
}

Responder* Responder::applicationResponder() {
    return applicationResponderSlot();
}

} // namespace platform
