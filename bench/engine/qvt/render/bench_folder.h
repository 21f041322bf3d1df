// A benchmark's own data folder: a fresh folder under /tmp holding one 8 x 8
// grey texture "bench.tga" (uncompressed, 32-bit, top-down), removed with
// everything in it when the folder object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace render_bench {

class BenchFolder {
public:
    // `prefix` names the folder ("/tmp/<prefix>_XXXXXX"); empty path() when
    // it could not be made.
    explicit BenchFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        std::vector<char> tga(18, 0);
        tga[2] = 2;      // uncompressed true colour
        tga[12] = 8;     // width
        tga[14] = 8;     // height
        tga[16] = 32;    // bits per pixel
        tga[17] = 0x28;  // eight alpha bits, rows top-down
        tga.insert(tga.end(), 8 * 8 * 4, static_cast<char>(0x80));
        std::ofstream(path_ + "/bench.tga", std::ios::binary).write(tga.data(), static_cast<std::streamsize>(tga.size()));
    }
    ~BenchFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace render_bench
