// A landscape texture pack from fuzzed bytes, opened and read entry by entry.
// The data of a pack starts at byte 65536, so the input is laid out as a
// pack: the first two bytes give how many of the next bytes form the header
// and entry table; the rest becomes the pages from byte 65536 on. Every
// entry the reader hands over is read whole (ASan catches a buffer shorter
// than the entry).
#include "game/location/texture_pack.h"

#include "fuzz/fuzz_temp.h"

#include "engine/servlib/servlib.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct texture_pack_fuzz_read_s {
    std::uint32_t size = 0;
    std::uint32_t sum = 0;
};

void texture_pack_fuzz_touch(const std::uint8_t* data, void* context) {
    auto* read = static_cast<texture_pack_fuzz_read_s*>(context);
    for (std::uint32_t i = 0; i < read->size; ++i) read->sum += data[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    const std::size_t head = std::min<std::size_t>(size - 2, std::size_t{data[0]} | std::size_t{data[1]} << 8);
    // Written in three parts (header and table, zeros up to the pages, the
    // pages) over the same file each time: no 64 KiB block and no new file
    // per input.
    static const std::vector<std::uint8_t> zeros(65536, 0);
    static const fuzz_temp_folder_c folder("texture_pack_fuzz");
    static const std::string path = folder.at("pack.stream");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 2, 1, head, f);
        std::fwrite(zeros.data(), 1, zeros.size() - head, f);
        std::fwrite(data + 2 + head, 1, size - 2 - head, f);
        std::fclose(f);
    } else {
        return 0;
    }
    qxe::TexPackReader reader;
    const std::u16string wide(path.begin(), path.end());
    if (reader.open(wide.c_str())) {
        const std::size_t n = std::min<std::size_t>(reader.entries().size(), 64);
        for (std::size_t i = 0; i < n; ++i) {
            texture_pack_fuzz_read_s read;
            read.size = reader.entries()[i].size;
            reader.read(static_cast<std::uint32_t>(i), &texture_pack_fuzz_touch, &read);
            std::uint32_t index = 0;
            reader.find(reader.entries()[i].id, &index);
        }
    }
    return 0;
}
