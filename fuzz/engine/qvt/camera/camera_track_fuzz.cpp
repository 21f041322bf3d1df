// ".ct" camera tracks read from arbitrary bytes: refused files must print
// and store nothing; loaded ones are played and evaluated round the track.
#include "engine/qvt/camera/camera_track.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "fuzz/fuzz_temp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        static const fuzz_temp_folder_c folder("camera_track_fuzz");
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // the refusals are printed
        return folder.at("fuzz.ct");
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (!FileAddOneFile(path.c_str())) std::abort();

    if (CameraTrackPrefetch("fuzz")) {
        CameraTrackPlayer_t player;
        if (player.Open("fuzz")) {
            player.SetLoop(size & 1);
            player.Play();
            D3DXMATRIX projection, world;
            for (double dt : {0.0, 0.013, 1.7, 250.0, -3.0}) {
                player.Advance(dt);
                player.Evaluate(&projection, &world);
            }
            player.GetDuration();
        }
    }
    CameraTrackFreeAll();
    // Only the one file the input registered goes: emptying the whole
    // registry walked its every slot, most of an input's time.
    FileRemove(FileFind("fuzz.ct"));
    return 0;
}
