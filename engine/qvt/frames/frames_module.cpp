/*
 * Keeps the screen size, projection matrices, tooltip table and object factory that the frames
 * share. Initialize() must run before the conversions are used: it reads the screen size, builds
 * the projection with its inverse, and registers callbacks that refresh the size on a mode change
 * and the tooltips when their file changes. Pixels become 0..1 coordinates by division by the
 * screen size, and the projection takes those on to clip space. Shutdown() deletes the frames,
 * replaces the tooltip table and removes the callbacks.
 */
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/frames/frame_util.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/warehouse.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"
#include "engine/servlib/text/string_hash.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

struct ModuleFrames_c::Tooltips {
    StringHash_T<4096, FrameTooltip_s*> table;
};

namespace frames_module_impl {

// A function-local static, so the default factory is in place at first use, whatever the order of
// static initialisation.
FrameObjectFactory_t& factory() {
    static FrameObjectFactory_t f = &default_object_factory;
    return f;
}

bool& texture_loading_blocked() {
    static bool blocked = false;
    return blocked;
}

void on_mode_set() { ModuleFrames_c::get()->refresh_screen_size(); }


void on_file_changed(const char* name) {
    if (name == nullptr) return;
    const char* base = name;
    // Keeps what follows the last separator, so the match works for any folder:
    // "data/ui_object_tooltips.csv" leaves "ui_object_tooltips.csv". The comparison is
    // case-sensitive.
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    if (std::strcmp(base, "ui_object_tooltips.csv") != 0) return;
    ModuleFrames_c::get()->reload_tooltips();
}

}  // namespace frames_module_impl

ModuleFrames_c::ModuleFrames_c() : Module_c("ModuleFrames_c"), tooltips_(std::make_unique<Tooltips>()) {}

// Defined here because destroying the unique_ptr needs the complete Tooltips type.
ModuleFrames_c::~ModuleFrames_c() = default;

ModuleFrames_c* ModuleFrames_c::get() {
    static ModuleFrames_c module;
    return &module;
}

void register_frame_commands();  // frame_commands.cpp

bool ModuleFrames_c::Initialize() {
    register_frame_commands();
    RenderModeSetEvent().Add(&frames_module_impl::on_mode_set);
    refresh_screen_size();
    using namespace platform;
    // Top is 0 and bottom is 1, so y grows downwards in frame coordinates and upwards after
    // projection: (0.25, 0.25) becomes (-0.5, 0.5). Depths from -1000 to 1000 map to 0..1, which
    // puts z = 0 at 0.5.
    D3DXMatrixOrthoOffCenterLH(&projection_, 0.0f, 1.0f, 1.0f, 0.0f, -1000.0f, 1000.0f);
    // Must follow the projection it inverts; unproject_point() relies on the two matching.
    MatrixInverse(&inverse_, &projection_);
    mesh_perspective_ = D3DXMATRIX{};
    mesh_ortho_ = D3DXMATRIX{};
    // The tables differ only at index 11, row 2 column 3. There the 1 makes w equal to z + 1, so
    // size changes with depth, while the 0 keeps w at 1. In both, (0.75, 0.25, 0) lands at the
    // centre, since 4 * 0.75 - 3 and 4 * 0.25 - 1 are 0.
    const float persp[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.005f, 1, -3, -1, 0.5f, 1};
    const float ortho[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.005f, 0, -3, -1, 0.5f, 1};
    for (int i = 0; i < 16; ++i) {
        mesh_perspective_.m[i / 4][i % 4] = persp[i];
        mesh_ortho_.m[i / 4][i % 4] = ortho[i];
    }
    FileChangedCallbacks().Add(&frames_module_impl::on_file_changed);
    return Module_c::Initialize();
}

// Frames go before the tooltip table because their objects hand out pointers to its records. The
// loop relies on a deleted frame leaving the list that first_frame() reads.
void ModuleFrames_c::Shutdown() {
    while (Frame_c* f = first_frame()) delete f;
    tooltips_ = std::make_unique<Tooltips>();
    RenderModeSetEvent().Remove(&frames_module_impl::on_mode_set);
    FileChangedCallbacks().Remove(&frames_module_impl::on_file_changed);
    building_frame = nullptr;
    delete current_object;
    current_object = nullptr;
    Module_c::Shutdown();
}

// The list ends with a null entry.
Module_c* const* ModuleFrames_c::Dependencies() {
    static Module_c* const deps[] = {ModuleConsole_c::Instance(), ModuleInput_c::Instance(),
                                     ModuleRender_c::Instance(), ModuleParticles_c::Instance(), nullptr};
    return deps;
}

void ModuleFrames_c::refresh_screen_size() {
    const RenderMode_t* mode = RenderGetVideoMode();
    std::int32_t w = mode->width, h = mode->height;
    if (mode->windowed != 0) {
        platform::RECT r{};
        // In a window the client area counts rather than the mode's size; if the call fails, the
        // mode's size stays in use.
        if (platform::GetClientRect(Render_GetMainWindow(), &r) != 0) {
            w = r.right - r.left;
            h = r.bottom - r.top;
            Render_AdjustDisplaySize(&w, &h);
        }
    }
    // A zero size would make every conversion divide by zero.
    screen_w_ = std::max(w, 1);
    screen_h_ = std::max(h, 1);
}

FramePoint_s ModuleFrames_c::normalized_point(std::int32_t px, std::int32_t py) const {
    return {static_cast<float>(px) / static_cast<float>(screen_w_), static_cast<float>(py) / static_cast<float>(screen_h_)};
}

// The cast truncates towards zero: 0.5 of a width of 1365 is 682.5 and gives 682.
void ModuleFrames_c::pixel_point(float nx, float ny, std::int32_t& px, std::int32_t& py) const {
    px = static_cast<std::int32_t>(nx * static_cast<float>(screen_w_));
    py = static_cast<std::int32_t>(ny * static_cast<float>(screen_h_));
}

FrameRect_s ModuleFrames_c::normalized_rect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const {
    // Corners may come in any order; after the swaps x0 <= x1 and y0 <= y1.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    const FramePoint_s a = normalized_point(x0, y0), b = normalized_point(x1, y1);
    return {a.x, a.y, b.x, b.y};
}

void ModuleFrames_c::pixel_rect(const FrameRect_s& r, std::int32_t out[4]) const {
    pixel_point(r.x0, r.y0, out[0], out[1]);
    pixel_point(r.x1, r.y1, out[2], out[3]);
}

// (x, y, z, 1) times the matrix, divided by the result's w.

platform::D3DXVECTOR4 ModuleFrames_c::project_point(float x, float y, float z) const {
    return frame_transform_point(projection_, x, y, z);
}

platform::D3DXVECTOR4 ModuleFrames_c::unproject_point(float x, float y, float z) const {
    return frame_transform_point(inverse_, x, y, z);
}

FrameRect_s ModuleFrames_c::project_rect(const FrameRect_s& r) const {
    const platform::D3DXVECTOR4 a = project_point(r.x0, r.y0, 0.0f), b = project_point(r.x1, r.y1, 0.0f);
    // Sorting is needed because the projection flips y: edges at 0 and 1 come out as 1 and -1.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// ---- tooltips ---------------------------------------------------------------------------

FrameTooltip_s* ModuleFrames_c::find_tooltip(const char* name) const {
    if (name == nullptr || name[0] == '\0') return nullptr;
    // Cut to the same length that add_tooltip() stores, so an overlong name still finds its
    // record. Names that agree in their first kNameLimit characters therefore share one. The
    // zeroed extra character ends the string when strncpy() fills the rest.
    char cut[FrameTooltip_s::kNameLimit + 1] = {};
    std::strncpy(cut, name, FrameTooltip_s::kNameLimit);
    const auto* slot = tooltips_->table.find(cut);
    return slot != nullptr && slot->key != nullptr ? slot->value : nullptr;
}

FrameTooltip_s* ModuleFrames_c::first_tooltip() const { return next_tooltip(nullptr); }

FrameTooltip_s* ModuleFrames_c::next_tooltip(const FrameTooltip_s* after) const {
    const auto& t = tooltips_->table;
    std::uint32_t i = 0;
    if (after != nullptr) {
        // Finds the previous record by scanning from the start, so each step costs a pass over the
        // table. A record that is not in it runs i past the end and gives null, as the last one
        // does.
        for (; i < t.slot_count && t.slot(i).value != after; ++i) {
        }
        ++i;
    }
    for (; i < t.slot_count; ++i)
        if (t.slot(i).value != nullptr) return t.slot(i).value;
    return nullptr;
}

FrameTooltip_s* ModuleFrames_c::add_tooltip(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    // An existing record is returned as it is, so reloading updates it in place and pointers to it
    // stay valid.
    if (FrameTooltip_s* found = find_tooltip(name)) return found;
    auto* record = new FrameTooltip_s;
    frame_copy_cut(record->name, FrameTooltip_s::kNameLimit, name);
    // The table owns the record from here (it destroys it when full).
    if (tooltips_->table.insert_owned(record->name, record) < 0) return nullptr;
    return record;
}

void ModuleFrames_c::reload_tooltips() {
    Warehouse_c table;
    // A file that cannot be opened leaves the current tooltips untouched.
    if (!table.Open("ui_object_tooltips.csv", Warehouse_c::kModeComma, nullptr, ";")) {
        std::printf("Unable to open [ui_object_tooltips.csv] !\n");
        return;
    }
    load_tooltips(table);
}

void ModuleFrames_c::load_tooltips(Warehouse_c& table) {
    char key[256];
    while (table.ReadRow(key, sizeof key)) {
        // One record per row: nothing else creates them.
        FrameTooltip_s* record = add_tooltip(key);
        // Rows with an empty key, or whose record could not be inserted, are skipped and the rest
        // still load.
        if (record == nullptr) continue;
        char text[FrameTooltip_s::kTextLimit + 1] = {};
        table.GetCell("text", text, sizeof text);
        const std::size_t n = std::strlen(text);
        // Sized to the text plus its NUL; assigning it frees the text from an earlier load, so
        // text pointers must not be kept across a reload.
        record->text = std::make_unique<char[]>(n + 1);
        std::memcpy(record->text.get(), text, n + 1);
        double delay = 0.0;
        // Without a readable delay the tooltip is due at once, since its timer starts at 0.
        record->delay = table.GetDouble("delay", delay) ? delay : 0.0;
    }
}

// ---- factory and switches ---------------------------------------------------------------

void set_object_factory(FrameObjectFactory_t factory) {
    // Null restores the default, so object_factory() never returns null.
    frames_module_impl::factory() = factory != nullptr ? factory : &default_object_factory;
}

FrameObjectFactory_t object_factory() { return frames_module_impl::factory(); }

void set_texture_loading_blocked(bool blocked) { frames_module_impl::texture_loading_blocked() = blocked; }

bool texture_loading_allowed() { return !frames_module_impl::texture_loading_blocked(); }
