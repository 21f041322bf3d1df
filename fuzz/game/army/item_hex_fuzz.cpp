// Item scripts and conditions are hex text of stored trees inside items.txt:
// mod content. Any text is decoded; a decoded text holds exactly its pairs of
// digits, and a tree read from it saves and reads back to the same bytes.
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/army/item_builder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::error_hook = servlib::ignore_text;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string terminated = text.substr(0, text.find('\0'));
    std::vector<std::uint8_t> bytes;
    if (item_hex_bytes(terminated.c_str(), bytes) && bytes.size() != terminated.size() / 2) __builtin_trap();
    std::unique_ptr<servlib::storage_folder_c> folder = item_hex_folder(terminated.c_str());
    if (!folder) return 0;
    const std::string once = storagefuzz::folder_bytes(*folder);
    servlib::storage_folder_c again;
    servlib::stream_input_memory_c in(once.data(), static_cast<std::uint32_t>(once.size()));
    if (!again.load(in, 0) || storagefuzz::folder_bytes(again) != once) __builtin_trap();
    return 0;
}
