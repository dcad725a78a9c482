#include "main_window_fixture.h"

#include <QCoreApplication>
#include <QEvent>

#include "platform/appkit/alert.h"
#include "platform/appkit/application.h"
#include "platform/appkit/mail.h"
#include "platform/appkit/open_panel.h"
#include "platform/appkit/storyboard.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"

namespace main_window_test {

void MainWindow::SetUp() {
    Sandbox::SetUp();
    platform::Alert::resetTestState();
    platform::OpenPanel::resetTestState();
    platform::Workspace::setRecording(true);
    platform::Workspace::clearRecorded();
    platform::SharingService::setRecording(true);
    platform::SharingService::clearRecorded();
    platform::Application::resetForTesting();
    platform::Application::setRecordingRelaunches(true);
    platform::Application::clearRecordedRelaunches();
    appResponder_.addAction("resetrootuser:", [](platform::Sender) {});
    platform::Responder::setApplicationResponder(&appResponder_);
}

void MainWindow::TearDown() {
    // Let the runs a test started finish their output before the sandbox goes.
    main_.reset();
    for (const auto& w : platform::Window::openWindows())
        w->close();
    flushEvents();
    platform::Alert::resetTestState();
    platform::OpenPanel::resetTestState();
    platform::Responder::setApplicationResponder(nullptr);
    Sandbox::TearDown();
}

std::shared_ptr<Zentrova> MainWindow::openMain() {
    main_ = std::dynamic_pointer_cast<Zentrova>(platform::Storyboard::open("Main"));
    EXPECT_TRUE(main_) << "the scene Main did not load as a Zentrova";
    flushEvents();
    return main_;
}

void MainWindow::flushEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string MainWindow::console() const {
    return main_ ? main_->outlets().output_window->string() : std::string();
}

bool MainWindow::waitForWords(std::size_t count, std::chrono::milliseconds timeout) {
    return zt_test::waitUntil([&] { return wordsSeen().size() >= count; }, timeout);
}

} // namespace main_window_test
