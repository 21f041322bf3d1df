// Frame description command lines over arbitrary bytes, run as a script
// into a frame under construction: every command with any arguments, kinds
// by any name, objects begun twice or never ended. Only an unknown kind may
// reach the fatal hook (it unwinds back here); any other fatal error traps.
// Template lines are left out: a template names a file, and a missing file
// is fatal by design.
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct UnknownKind {};

void FrameCommandsFuzzUnwind(const char* text) {
    if (std::strcmp(text, "Available object types: picture, simple_text, menu_text etc") == 0) throw UnknownKind{};
    __builtin_trap();
}

void FrameCommandsFuzzStop() { ModuleFrames_c::get()->Shutdown(); }

void FrameCommandsFuzzSetup() {
    std::freopen("/dev/null", "w", stdout);
    FatalErrorHooks hooks;
    hooks.unwind = &FrameCommandsFuzzUnwind;
    SetFatalErrorHooks(hooks);
    set_texture_loading_blocked(true);
    ModuleFrames_c::get()->Initialize();
    std::atexit(&FrameCommandsFuzzStop);
}

bool IsTemplateLine(const std::string& line) {
    std::string lower;
    for (char c : line) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower.find("template") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (FrameCommandsFuzzSetup(), true);
    (void)ready;
    if (size > 1 << 16) return 0;
    std::string script;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!IsTemplateLine(line)) script += line + "\n";
        at = end + 1;
    }
    ModuleFrames_c* m = ModuleFrames_c::get();
    Frame_c frame(false);
    m->building_frame = &frame;
    m->building_script = "fuzz.txt";
    try {
        ConsoleRunText(script.data(), static_cast<std::uint32_t>(script.size()), "fuzz.txt", nullptr);
    } catch (const UnknownKind&) {
    }
    delete m->current_object;
    m->current_object = nullptr;
    m->building_frame = nullptr;
    // What the script built is walked as the frame would.
    for (FrameObject_c* o = frame.head(); o != nullptr; o = o->next()) {
        o->apply_settings();
        (void)o->is_visible();
        (void)frame.find_object(o->name(), false);
    }
    return 0;
}
