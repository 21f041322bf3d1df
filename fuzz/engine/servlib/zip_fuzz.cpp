// The zip index and entry reads on arbitrary archives (minizip reads files,
// so each input goes through a temporary file).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/servlib/pack/zip.h"
#include "engine/servlib/servlib.h"

#include "fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // One file for the process, written over by each input and removed with
    // its folder at exit. The damaged archives' warnings are expected: each
    // one went through the message-box path, a tenth of an input's time.
    static const fuzz_temp_folder_c folder("zip_fuzz");
    static const std::string path = [] {
        servlib::warning_hook = servlib::ignore_text;
        return folder.at("archive.zip");
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    servlib::zip_file_c zip(path.c_str(), 0);
    if (zip.open()) {
        std::vector<std::string> paths;
        zip.enum_all([&](const char* p, servlib::pack_file_c*) {
            paths.emplace_back(p);
            return paths.size() < 64;
        });
        std::vector<std::uint8_t> buffer;
        for (const std::string& p : paths) {
            // No reported path may leave its pack.
            std::size_t start = 0;
            for (std::size_t i = 0; i <= p.size(); ++i)
                if (i == p.size() || p[i] == '\\' || p[i] == '/') {
                    if (p.compare(start, i - start, "..") == 0 && i - start == 2) std::abort();
                    start = i + 1;
                }
            if (!p.empty() && (p[0] == '\\' || p[0] == '/')) std::abort();
            servlib::pack_handle_t h = zip.open_file(p.c_str());
            if (h == servlib::pack_invalid_handle) continue;
            buffer.resize(zip.size(h));
            zip.read(h, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            zip.seek(h, -1, 2);
            zip.close_file(h);
        }
    }
    return 0;
}
