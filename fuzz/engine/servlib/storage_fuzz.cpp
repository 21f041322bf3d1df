// The storage-tree reader on arbitrary bytes (bare or inside an slcb block):
// it must never crash or over-allocate, and a tree it accepted must save to
// bytes that load again and save to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    servlib::stream_output_memory_c<4096> first;
    root.save(first, 0);
    servlib::stream_input_memory_c again(first.data(), first.size());
    servlib::storage_folder_c copy;
    if (!copy.load(again, 0)) std::abort();
    servlib::stream_output_memory_c<4096> second;
    copy.save(second, 0);
    if (second.size() != first.size() || std::memcmp(second.data(), first.data(), first.size()) != 0)
        std::abort();
    return 0;
}
