// Ogg files from arbitrary bytes as Theora textures (without a device: the
// planes are decoded and nothing is uploaded): the headers (a fault ends in
// FatalError, whose hook unwinds here), then a few binds along the module
// clock, each taking one audio buffer. Sizes the file gives are refused
// before anything of that size is made.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/video_texture.h"

#include "fuzz/fuzz_temp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

struct TheoraFuzzStop {};
void TheoraFuzzUnwind(const char*) { throw TheoraFuzzStop{}; }

fuzz_temp_folder_c& TheoraFuzzFolder() {
    static fuzz_temp_folder_c folder("theora_texture_fuzz");
    return folder;
}

void TheoraFuzzWrite(const std::uint8_t* data, std::size_t size) {
    std::ofstream(TheoraFuzzFolder().at("clip.ogm"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void TheoraFuzzStopModules() { ModuleFile_c::Instance()->Shutdown(); }

void TheoraFuzzStart() {
    TheoraFuzzWrite(nullptr, 0);
    const std::string root = TheoraFuzzFolder().path() + "/";
    FileSetDataRoot(root.c_str());
    if (!ModuleFile_c::Instance()->Initialize()) std::abort();
    FatalErrorHooks hooks;
    hooks.unwind = &TheoraFuzzUnwind;
    SetFatalErrorHooks(hooks);
    std::atexit(&TheoraFuzzStopModules);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (TheoraFuzzStart(), true);
    (void)ready;
    TheoraFuzzWrite(data, size);
    File_c* file = FileFind("clip.ogm");
    if (file == nullptr) std::abort();
    ModuleRender_c::Instance()->renderTime = 0.0;
    RenderTextureObject_c* texture = nullptr;
    try {
        texture = RenderCreateTheoraTexture(file);
    } catch (const TheoraFuzzStop&) {
        return 0;
    }
    auto* video = static_cast<RenderVideoTexture_c*>(texture);
    std::vector<std::uint8_t> audio(static_cast<std::size_t>(video->GetAudioBufferSize()) + 1);
    try {
        for (int step = 1; step <= 6; ++step) {
            ModuleRender_c::Instance()->renderTime = step * 0.15;
            video->SetTexture(0);
            video->GetAudio(audio.data(), video->GetAudioBufferSize());
        }
    } catch (const TheoraFuzzStop&) {
    }
    RenderReleaseObject(texture);
    return 0;
}
