// The easter-egg sounds on the real main window: one player at a time, and a sound that cannot
// be played reported on standard output without touching the one in place.

#include <filesystem>

#include "platform/appkit/audio_player.h"
#include "run_window.h"

namespace {

using namespace run_test;
namespace fs = std::filesystem;

class Sounds : public RunWindow {
  protected:
    std::string sounds() const { return bundlePath() + "/Contents/Resources/sounds"; }

    // The bundle's sounds become a folder of the test's own, a copy of the real ones.
    void ownSoundsFolder() {
        const fs::path real = fs::read_symlink(sounds());
        fs::remove(sounds());
        fs::create_directories(sounds());
        for (const auto& e : fs::directory_iterator(real))
            fs::copy_file(e.path(), sounds() + "/" + e.path().filename().string());
    }

    static std::size_t framesOf(const std::string& path) {
        std::string error;
        auto p = platform::AudioPlayer::fromFile(path, error);
        return p ? p->frameCount() : 0;
    }
};

TEST_F(Sounds, EachPressPlaysItsOwnSoundInANewPlayer) {
    open();
    ASSERT_EQ(main_->player(), nullptr) << "no player before the first press";

    const platform::Weak<platform::Button>* eggs[] = {&ui().egg1, &ui().egg2, &ui().egg3,
                                                      &ui().egg4};
    const char* files[] = {"mq.mp3", "pm52.mp3", "ta.mp3", "quadra.mp3"};
    const platform::AudioPlayer* previous = nullptr;
    for (int i = 0; i < 4; ++i) {
        (*eggs[i])->performClick();
        const auto* now = main_->player();
        ASSERT_NE(now, nullptr) << files[i];
        EXPECT_NE(now, previous) << "a new player replaces the one before";
        EXPECT_EQ(now->frameCount(), framesOf(sounds() + "/" + files[i])) << files[i];
        previous = now;
    }

    // The same button again starts its sound anew, in another player.
    ui().egg4->performClick();
    EXPECT_NE(main_->player(), previous);
}

TEST_F(Sounds, AnUnplayableFileIsReportedAndThePlayingSoundStays) {
    ownSoundsFolder();
    zt_test::writeFile(sounds() + "/pm52.mp3", "this is no audio at all\n");
    open();
    ui().egg1->performClick();
    const auto* first = main_->player();
    ASSERT_NE(first, nullptr);

    std::string error;
    ASSERT_FALSE(platform::AudioPlayer::fromFile(sounds() + "/pm52.mp3", error));
    testing::internal::CaptureStdout();
    ui().egg2->performClick();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, error + "\n");
    EXPECT_EQ(main_->player(), first);
}

TEST_F(Sounds, AMissingResourceIsNamedOnStandardOutput) {
    ownSoundsFolder();
    fs::remove(sounds() + "/quadra.mp3");
    open();
    ui().egg1->performClick();
    const auto* first = main_->player();

    testing::internal::CaptureStdout();
    ui().egg4->performClick();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("sounds/quadra.mp3"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(main_->player(), first);
}

TEST_F(Sounds, StartTurnsTheSoundButtonsOffForGood) {
    open();
    ui().egg3->performClick();
    ASSERT_NE(main_->player(), nullptr);
    const auto* playing = main_->player();
    clickStart();
    ASSERT_TRUE(waitCompleted());
    EXPECT_EQ(main_->player(), playing) << "the run leaves the sound alone";
    ui().egg1->performClick(); // disabled: nothing happens
    EXPECT_EQ(main_->player(), playing);
}

} // namespace
