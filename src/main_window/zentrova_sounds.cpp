// The four easter-egg sounds: one player at a time, a new one on every press.

#include <iostream>
#include <string>

#include "main_window/zentrova.h"
#include "platform/appkit/audio_player.h"
#include "platform/foundation/bundle.h"

void Zentrova::egg1(platform::Sender) {
    chime1();
}
void Zentrova::egg2(platform::Sender) {
    chime2();
}
void Zentrova::egg3(platform::Sender) {
    chime3();
}
void Zentrova::egg4(platform::Sender) {
    chime4();
}

void Zentrova::chime1() {
    playSound("sounds/mq");
}
void Zentrova::chime2() {
    playSound("sounds/pm52");
}
void Zentrova::chime3() {
    playSound("sounds/ta");
}
void Zentrova::chime4() {
    playSound("sounds/quadra");
}

void Zentrova::playSound(const std::string& resource) {
    const auto path = platform::Bundle::main().pathForResource(resource, "mp3");
    if (!path) {
        std::cout << "Sound resource " << resource << ".mp3 is missing" << std::endl;
        return;
    }
    std::string error;
    auto player = platform::AudioPlayer::fromFile(*path, error);
    if (!player) {
        // A sound already playing goes on.
        std::cout << error << std::endl;
        return;
    }
    // Replacing the player releases the previous one, which ends its sound.
    player_ = std::move(player);
    player_->prepareToPlay();
    player_->play();
}
