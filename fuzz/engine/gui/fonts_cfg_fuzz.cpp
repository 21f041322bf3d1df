// "fonts.cfg" read from arbitrary bytes beside one small file that is no
// font: every style becomes a record, and releasing the fonts leaves no
// record and no memory font behind.
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "fuzz/fuzz_temp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void fonts_cfg_fuzz_write(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (!FileAddOneFile(path.c_str())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_temp_folder_c folder("fonts_cfg_fuzz");
    static gui_module_c* module = gui_module_c::get();
    fonts_cfg_fuzz_write(folder.at("fonts.cfg"), data, size);
    const char not_a_font[] = "\x00\x01\x00\x00\x00\x01 not a font";
    fonts_cfg_fuzz_write(folder.at("x.ttf"), not_a_font, sizeof not_a_font);

    module->load_fonts();
    for (const gui_font_s& f : module->fonts())
        if (f.font == nullptr) std::abort();
    module->release_fonts();
    if (!module->fonts().empty() || !module->font_memory_handles().empty()) std::abort();
    // Only the two files the input registered go: emptying the whole
    // registry walked its every slot, most of an input's time.
    FileRemove(FileFind("fonts.cfg"));
    FileRemove(FileFind("x.ttf"));
    return 0;
}
