// Frame events of animations: the kinds, their factory, the counted lists
// and the companion-folder loader.
#include "game/atoms/anim_frame_event.h"

#include "engine/qvt/scene/animation.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_ports.h"
#include "game/logic/lua_funcset.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace anim_frame_event_impl {

// The piece is copied into a std::string first because a string_view has no terminator of its own:
// without the copy, the conversion would read on past the separator. 0 is handed over as the
// fallback value.
float part_float(std::string_view part) { return servlib::str_c(std::string(part).c_str()).to_float(0.0f); }

// Duration in seconds of a change given in frames at the atom's current rate;
// not a usable number (a zero or negative rate, an endless span) means the
// change is done at once.
bool event_seconds(atom_c& atom, float frames, float& seconds) {
    // 10 frames at a rate of 25 give 0.4 seconds. A rate of 0 gives infinity, or NaN for 0 frames,
    // and isfinite turns both away; 0 frames at a normal rate give 0 and fail the second test.
    seconds = frames / get_current_anim_rate(atom);
    return std::isfinite(seconds) && seconds > 0.0f;
}

}  // namespace anim_frame_event_impl

using namespace anim_frame_event_impl;

// ---- events -------------------------------------------------------------------------

void anim_frame_event_s::execute(atom_c&) {}

// A new event starts with refs at 1, which belongs to its creator. The object may be gone when
// this returns, so the caller must not touch it afterwards.
void anim_frame_event_s::release() {
    if (--refs < 1) delete this;
}

void anim_frame_event_cam_s::execute(atom_c& atom) {
    game_location_c* location = atom.location();
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) return;
    if (g_core != nullptr) g_core->flags |= CORE_ACTION_CAMERA;
    game_camera_port().action_camera_frame_event(&atom);
}

void anim_frame_event_script_s::execute(atom_c& atom) {
    lua_funcset_c* lua = logic_game_lua();
    if (lua == nullptr) {
        DAchtung("LUA function execution failed: %s", function.c_str());
        return;
    }
    lua->push_atom_context(&atom);
    // The scope object lives to the end of the function, so it spans the call below and its
    // failure message. A failed call is only reported; nothing is passed back to the animation.
    lua_context_scope_c scope(*lua, lua_context_e::ATOM);
    if (!lua->ExecuteFunc(function.c_str(), nullptr)) DAchtung("LUA function execution failed: %s", function.c_str());
}

void anim_frame_event_alpha_s::execute(atom_c& atom) {
    float seconds = 0.0f;
    if (!event_seconds(atom, frames, seconds)) {
        atom.set_mutator(std::make_unique<mutator_final_c>(MUTATOR_ALPHA, target, 0u));
        return;
    }
    // The factor is 1/255, which brings the atom's alpha into the 0..1 range of the target: 51
    // becomes 0.2.
    const float from = static_cast<float>(atom.get_alpha()) * 0.003921568859f;
    atom.set_mutator(std::make_unique<mutator_alpha_c>(from, target, seconds));
}

void anim_frame_event_color_s::execute(atom_c& atom) {
    float seconds = 0.0f;
    if (!event_seconds(atom, frames, seconds)) {
        atom.set_mutator(std::make_unique<mutator_final_c>(MUTATOR_COLOR, 0.0f, target));
        return;
    }
    // The OR forces the top byte of the starting colour to 0xFF, so 0x00336699 starts as
    // 0xFF336699. The target is passed on unchanged.
    atom.set_mutator(std::make_unique<mutator_color_c>(atom.get_color() | 0xFF000000u, target, seconds));
}

void anim_frame_event_scale_s::execute(atom_c& atom) {
    // The event's target is a multiple of the atom's base scale: 1.5 on a base of 2 ends at 3.
    // Both branches use this product, while the gradual change starts from the atom's present
    // scale.
    const float to = target * atom.get_base_scale();
    float seconds = 0.0f;
    if (!event_seconds(atom, frames, seconds)) {
        atom.set_mutator(std::make_unique<mutator_final_c>(MUTATOR_SCALE, to, 0u));
        return;
    }
    atom.set_mutator(std::make_unique<mutator_scale_c>(atom.scale(), to, seconds));
}

// ---- lists --------------------------------------------------------------------------

anim_frame_event_list_c::~anim_frame_event_list_c() { truncate_frame_events(*this, 0); }

void anim_frame_event_list_c::append(anim_frame_event_s* event) {
    if (event == nullptr) return;
    // Grown 32 slots at a time: lists are short and built once.
    if (events_.size() == events_.capacity()) events_.reserve(events_.size() + 32);
    events_.push_back(event);
}

void anim_frame_event_list_c::sort() {
    // The sort is stable, so events with equal times keep the order in which they were appended.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const anim_frame_event_s* a, const anim_frame_event_s* b) { return a->time < b->time; });
}

void copy_frame_events(anim_frame_event_list_c& target, const anim_frame_event_list_c& source) {
    // A target that already holds these very events (an atom playing the
    // same description again) keeps them: the counts would come out the same.
    if (&target == &source || target.events_ == source.events_) return;
    // Releasing first cannot delete an event that both lists hold, since the source still has its
    // own reference: such a count goes from 2 to 1 and back to 2 in the loop.
    truncate_frame_events(target, 0);
    target.events_.reserve(source.events_.size());
    for (anim_frame_event_s* event : source.events_) {
        event->add_ref();
        target.events_.push_back(event);
    }
}

void truncate_frame_events(anim_frame_event_list_c& list, std::size_t count) {
    while (list.events_.size() > count) {
        anim_frame_event_s* last = list.events_.back();
        // The pointer leaves the list before its release, so the list never holds an event that
        // has just been deleted.
        list.events_.pop_back();
        last->release();
    }
}

// ---- factory and loader -------------------------------------------------------------

std::vector<std::string_view> anim_text_parts(std::string_view text, char separator) {
    // "alpha/0.5/10" gives three pieces, "a//b" has an empty one in the middle, and an empty text
    // gives one empty piece. The pieces are views into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

anim_frame_event_s* create_anim_frame_event(const char* name, const char* text) {
    const std::string_view entry = name != nullptr ? name : "";
    const std::size_t mark = entry.find('?');
    // "12.5?hit" gives time 12.5 and label "hit". Without a '?', mark is npos and the whole name
    // is read as the time; a second '?' stays in the label.
    const float time = part_float(entry.substr(0, mark));
    const servlib::str_c label(mark == std::string_view::npos ? "" : std::string(entry.substr(mark + 1)).c_str());

    const std::vector<std::string_view> parts = anim_text_parts(text != nullptr ? text : "", '/');
    // Indexing is valid even for a null or empty text, because the splitter returns at least one
    // piece.
    const std::string_view kind = parts[0];
    if (kind == "cam") return new anim_frame_event_cam_s(time, label);
    if (kind == "script" && parts.size() >= 2)
        return new anim_frame_event_script_s(time, label, servlib::str_c(std::string(parts[1]).c_str()));
    if (parts.size() >= 3) {
        if (kind == "alpha") return new anim_frame_event_alpha_s(time, label, part_float(parts[1]), part_float(parts[2]));
        if (kind == "color") {
            std::uint32_t colour = 0;
            if (!servlib::str_to_uint(std::string(parts[1]).c_str(), colour)) colour = 0;
            return new anim_frame_event_color_s(time, label, colour, part_float(parts[2]));
        }
        if (kind == "scale") return new anim_frame_event_scale_s(time, label, part_float(parts[1]), part_float(parts[2]));
    }
    // Unknown kinds and known ones with too few parameters, such as "alpha/0.5", end here as a
    // plain event that keeps its time and label.
    return new anim_frame_event_s(time, label);
}

void load_anim_frame_events(const servlib::storage_folder_c& animations, const char* animation,
                            anim_frame_event_list_c& list) {
    const std::string companion = std::string("@") + (animation != nullptr ? animation : "");
    const servlib::storage_item_base_c* item = animations.find_item(companion.c_str());
    // The kind check must come before the static_cast below, which does no checking itself.
    if (item == nullptr || item->kind() != servlib::storage_kind_folder) {
        truncate_frame_events(list, 0);
        return;
    }
    const auto& folder = *static_cast<const servlib::storage_folder_c*>(item);
    // The events are built and sorted aside, then shared with the caller's list. Each one's count
    // goes from 1 to 2 in the copy and back to 1 when this local list is destroyed, leaving the
    // caller's list as the holder.
    anim_frame_event_list_c fresh;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        fresh.append(create_anim_frame_event(child->name().c_str(), child->get_str().c_str()));
    }
    fresh.sort();
    copy_frame_events(list, fresh);
}

float get_current_anim_rate(atom_c& atom) {
    Animation_c* animation = atom.current_animation();
    // The fallback is not zero, so dividing frames by it stays finite: 10 frames come to about
    // 10,000,000 seconds.
    return animation != nullptr ? animation->GetFrameRate() : 0.000001f;
}
