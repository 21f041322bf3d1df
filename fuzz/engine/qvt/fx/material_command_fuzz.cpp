// Material commands from arbitrary text through the declarative-record
// parser: the first byte picks the class whose command reads the rest as
// its block. Bad values must fail the load without crashes, leaks or writes
// past the text buffers, and the material a failed load made must be freed;
// a material that loads must save to a text that loads again and saves to
// the same text.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/fx/fx_material_records.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/data/extcon.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void MaterialCommandFuzzShutdown() {
    FXLoadedMaterialsRelease();
    ModuleExtCon_c::ClearCommands();
}

std::string MaterialCommandFuzzSave(FXMaterial_c* m) {
    const std::string name = std::string("fxmaterial_") + m->GetClassName();
    ExtConCommand_c* c = ModuleExtCon_c::FindCommand(name.c_str());
    if (c == nullptr) std::abort();
    static char buffer[1 << 16];
    ExtConWriter_c writer(buffer, sizeof buffer);
    c->WriteTop(writer, m);
    if (writer.Overflow()) std::abort();
    return std::string(writer.Text(), writer.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        // Quiet: every refused value prints its line.
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        FXRegisterSubCommands();
        FXRegisterMaterialRecords();
        std::atexit(&MaterialCommandFuzzShutdown);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const FXFamily_t& family = FXFamilies()[data[0] % kFXFamilyCount];
    const std::string text = std::string("fxmaterial_") + family.name + " " +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::int64_t live = FXMaterialLiveCount();
    const std::int32_t before = FXLoadedMaterialCount();
    if (ExtConExec(text.c_str(), text.size()) && FXLoadedMaterialCount() == before + 1) {
        const std::string saved = MaterialCommandFuzzSave(FXLoadedMaterialAt(before));
        if (!ExtConExec(saved.c_str(), saved.size())) std::abort();
        if (MaterialCommandFuzzSave(FXLoadedMaterialAt(before + 1)) != saved) std::abort();
    }
    FXLoadedMaterialsRelease();
    if (FXMaterialLiveCount() != live) std::abort();
    return 0;
}
