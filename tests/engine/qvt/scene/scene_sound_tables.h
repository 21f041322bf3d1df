// The sound tables the tests of the scene's sound emitters and of their
// users write into a temporary current folder: "bell" (one-shot, 2 s),
// "blip" (one-shot, 0.3 s), "hum" (looped), "lost" and "lostloop" (their
// file is missing until a test writes it), "far" (heard within 20), "mute"
// (a slot nobody declared: the tables log that it has no volume group). The
// others are heard within 10 units.
#pragma once

#include "tests/engine/sound/sound_files.h"

#include <string>

namespace scene_test {

inline void WriteSceneSoundTables(const soundtest::TempCwd& cwd) {
    cwd.write("data/sounds/world/bell.wav", soundtest::toneWave(8000, 2.0f));
    cwd.write("data/sounds/world/blip.wav", soundtest::toneWave(8000, 0.3f));
    cwd.write("data/sounds/world/hum.wav", soundtest::toneWave(8000, 1.0f));
    cwd.write("data/declarations/sound_slots.cfg", R"({"slots": {"world": {"3D": 1}}})");
    cwd.write("data/declarations/sound_volumegroups.cfg",
              R"({"volume_groups": {"effects_3d": {"slot0": "world"}}})");
    cwd.write("data/declarations/sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
    cwd.write("data/declarations/sound_ducking.cfg", R"({"ducking": {"all": {"slot0": "world"}}})");
    const std::string row = R"("slot": "world", "volume": 1, "frequency": 1, "distanceMin": 2, "distanceMax": 8,
                               "distanceAudiable": 10)";
    cwd.write("data/declarations/sound_info.cfg",
              "{\"sounds\": {\"bell\": {\"path\": \"world/bell.wav\", " + row +
                  "}, \"blip\": {\"path\": \"world/blip.wav\", " + row +
                  "}, \"hum\": {\"path\": \"world/hum.wav\", \"looped\": \"yes\", " + row +
                  "}, \"lost\": {\"path\": \"world/lost.wav\", " + row +
                  "}, \"lostloop\": {\"path\": \"world/lostloop.wav\", \"looped\": \"yes\", " + row +
                  "}, \"far\": {\"path\": \"world/hum.wav\", \"slot\": \"world\", \"volume\": 1, "
                  "\"frequency\": 1, \"distanceMin\": 3, \"distanceMax\": 12, \"distanceAudiable\": 20"
                  "}, \"mute\": {\"path\": \"world/bell.wav\", \"slot\": \"nowhere\"}}}");
    cwd.write("data/declarations/sound_arrays.cfg", R"({"sound_arrays": {}})");
}

}  // namespace scene_test
