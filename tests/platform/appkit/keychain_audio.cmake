# KeychainAccessor (inside a private session bus and keyring of its own) and AudioPlayer.
zt_add_gtest(test_keychain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keychain.cpp)
zt_add_gtest(test_audio_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_player.cpp)
target_compile_definitions(test_audio_player PRIVATE
    ZT_SOUNDS_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/sounds")
# Playing, on a PulseAudio server with a null sink that the program starts for itself.
zt_add_gtest(test_audio_playback SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_playback.cpp)
