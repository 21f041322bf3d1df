// "combo_styles.txt" of arbitrary bytes (UTF-16 with its mark or 8-bit
// text), read through the library's file provider by a combo box 200 wide:
// the first byte picks the style name. A read style never widens the rows
// past the control and only sets the three style flags.
#include "engine/gui/gui_combobox.h"
#include "engine/servlib/servlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// "combo_styles.txt" in memory; no other file (includes find nothing).
class combo_fuzz_files_c : public servlib::servfile_c {
public:
    void* open(const char* name) override { return std::string(name) == "combo_styles.txt" ? &bytes : nullptr; }
    void close(void*) override {}
    std::uint32_t size(void*) override { return static_cast<std::uint32_t>(bytes.size()); }
    const void* buffer(void*) override { return bytes.data(); }
    std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static combo_fuzz_files_c* files = [] {
        auto owned = std::make_unique<combo_fuzz_files_c>();
        combo_fuzz_files_c* raw = owned.get();
        servlib::set_file_provider(std::move(owned));
        // Include cycles of the data are warned about, not asked about.
        servlib::warning_hook = servlib::ignore_text;
        servlib::message_boxes_silenced = true;
        return raw;
    }();
    files->bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char16_t* const kNames[4] = {u"default", u"split", u"a", u""};
    gui_combobox_c combo(0);
    combo.set_size(200.5f, 30.0f);
    combo.set_style(kNames[data[0] & 3]);
    if (combo.list_item_width > 200) std::abort();
    if ((combo.combo_flags() & ~(gui_combobox_c::SPECIAL_HEADER | gui_combobox_c::AUTOCLOSE |
                                 gui_combobox_c::USE_SPLITTER)) != 0)
        std::abort();
    return 0;
}
