/*
 * Loads the program's animated cursors into one static table and decides which of them is on
 * screen. Loading reads each resource's RIFF data for its running time; show_cursor_index stamps
 * the moment of showing, and draw() weighs the two to move its state machine on. The table and the
 * current index are shared by all managers, while the state, the over-clickable flag and the
 * carried object belong to one manager. After the state machine, draw() lends the carried object
 * to a private frame for one update and then puts it back in its own list.
 */
#include "engine/qvt/frames/frame_cursor.h"

#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/module.h"

#include "platform/win/resource.h"
#include "platform/window/cursor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace frame_cursor_impl {

// Reads a little-endian value byte by byte, so p needs no alignment: the bytes 10 02 00 00 (hex)
// give 0x210. The caller must have checked that four bytes are there.
std::uint32_t word32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool is_tag(const std::uint8_t* p, const char (&t)[5]) { return std::memcmp(p, t, 4) == 0; }

double now() { return TimerGetSeconds(); }

}  // namespace frame_cursor_impl

double FrameCursorAnimationDuration(const std::uint8_t* data, std::size_t size) {
    using namespace frame_cursor_impl;
    if (data == nullptr || size < 12 || !is_tag(data, "RIFF") || !is_tag(data + 8, "ACON")) return 0.0;
    std::uint64_t frames = 0, display_rate = 0, rate_sum = 0;
    bool have_header = false;
    // The chunks in order: the INFO list (title and author) is passed over
    // by its size; the header, then the frame rates and the sequence.
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint64_t length = word32(data + at + 4);
        // The loop condition keeps at + 8 within size, so this subtraction cannot wrap.
        if (length > size - at - 8) return 0.0;  // a chunk that lies about its size
        const std::uint8_t* body = data + at + 8;
        if (is_tag(data + at, "anih")) {
            if (length < 36) return 0.0;
            frames = word32(body + 4);
            display_rate = word32(body + 28);
            have_header = true;
        } else if (is_tag(data + at, "rate") && have_header) {
            // Dividing the length instead of multiplying frames keeps a huge frame count from
            // overflowing the test. A "rate" chunk ahead of the header is passed over, since the
            // frame count is not known yet.
            if (frames > length / 4) return 0.0;
            for (std::uint64_t i = 0; i < frames; ++i) rate_sum += word32(body + i * 4);
        } else if (is_tag(data + at, "seq ") && have_header) {
            if (frames > length / 4) return 0.0;
        }
        // RIFF pads chunks to an even size: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    if (!have_header) return 0.0;
    // Rates of 10, 20 and 30 jiffies give 60 / 60 = 1 second. Without rates, 8 frames at a display
    // rate of 6 give 48 / 60 = 0.8 seconds.
    if (rate_sum != 0) return static_cast<double>(rate_sum) / 60.0;
    return static_cast<double>(frames) * static_cast<double>(display_rate) / 60.0;
}

FrameCursorEntry_s* frame_cursor_table() {
    static FrameCursorEntry_s table[kFrameCursorCount];
    return table;
}

std::int32_t& frame_cursor_current() {
    static std::int32_t current = kFrameCursorNone;
    return current;
}

// ---- FrameCursorManager_c ---------------------------------------------------------------

FrameCursorManager_c::FrameCursorManager_c(const char* base_name) : drag_frame_(std::make_unique<Frame_c>(false)) {
    drag_frame_->set_name("drag_frame");
    drag_frame_->set_flags(0);
    const std::string base = base_name != nullptr ? base_name : "";
    // The progress cursors come before cursor 0, so a missing one copies
    // the still empty entry 0 and stays without cursor.
    for (int n = 0; n <= 40; ++n) load_cursor(13 + n, (base + "_reload_" + std::to_string(n)).c_str());
    // Cursor 0 leads the list so that the names after it have something to fall back on.
    static constexpr struct {
        std::int32_t index;
        const char* suffix;
    } kNamed[] = {{0, "_fly"},   {2, "_flyover"}, {3, "_overfly"},  {1, "_over"},   {4, "_no_cast"},
                  {5, "_not"},   {6, "_talk"},    {7, "_working"},  {8, "_attack"}, {9, "_crack"},
                  {10, "_quest"}, {11, "_take"},  {12, "_portal"}};
    for (const auto& c : kNamed) load_cursor(c.index, (base + c.suffix).c_str());
}

FrameCursorManager_c::~FrameCursorManager_c() {
    ModuleFrames_c* m = ModuleFrames_c::get();
    // Unhooks only itself; another manager installed in the meantime stays in place.
    if (m->cursor_manager == this) m->cursor_manager = nullptr;
}

void FrameCursorManager_c::load_cursor(std::int32_t index, const char* resource_name) {
    if (index < 0 || index >= kFrameCursorCount) return;
    FrameCursorEntry_s* table = frame_cursor_table();
    FrameCursorEntry_s& e = table[index];
    if (e.cursor != nullptr && e.owned) platform::DestroyCursor(e.cursor);
    // Clearing the entry first means a failure below leaves no destroyed handle or old duration
    // behind.
    e = FrameCursorEntry_s{};
    using namespace platform;
    if (HRSRC found = FindResourceA(nullptr, resource_name, "ANI_CURSOR")) {
        const DWORD size = SizeofResource(nullptr, found);
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
        if (data != nullptr && size != 0) {
            if (HCURSOR c = CreateIconFromResourceEx(data, size, FALSE, 0x30000, 0, 0, 0)) {
                e.cursor = c;
                e.owned = true;
                e.duration = FrameCursorAnimationDuration(data, size);
                return;
            }
        }
    }
    // Entry 0 has no fallback and stays empty on failure. The others share its handle without
    // owning it, so that handle is destroyed once, through entry 0.
    if (index != 0) {
        e = table[0];
        e.owned = false;
    }
}

void FrameCursorManager_c::show_cursor_index(std::int32_t index) {
    if (index < 0 || index >= kFrameCursorCount) return;
    FrameCursorEntry_s& e = frame_cursor_table()[index];
    // An empty entry leaves both the cursor on screen and the current index as they were, although
    // callers may already have changed their state.
    if (e.cursor == nullptr) return;
    frame_cursor_current() = index;
    platform::SetCursor(e.cursor);
    e.shown_at = frame_cursor_impl::now();
}

bool FrameCursorManager_c::cursor_animation_done() const {
    const std::int32_t i = frame_cursor_current();
    if (i < 0 || i >= kFrameCursorCount) return false;
    const FrameCursorEntry_s& e = frame_cursor_table()[i];
    // Reports done a tenth of a second early: a run of 0.5 s counts as over once more than 0.4 s
    // have passed. A still cursor has duration 0 and never reports done.
    return e.duration != 0.0 && frame_cursor_impl::now() - e.shown_at + 0.1 > e.duration;
}

void FrameCursorManager_c::show_system_cursor(bool show) {
    if (show) {
        // ShowCursor moves a counter and the cursor shows while it is 0 or more, so one call may
        // not be enough: from -3 it takes three. At least one call is made even if the cursor
        // already shows, and the hiding loop runs down whatever has piled up.
        while (platform::ShowCursor(platform::TRUE) < 0) {
        }
    } else {
        while (platform::ShowCursor(platform::FALSE) >= 0) {
        }
    }
}

void FrameCursorManager_c::set_cursor_visible(bool visible) {
    cursor_shown_ = visible ? 1 : 0;
    show_cursor_index(0);
    show_system_cursor(visible);
}

void FrameCursorManager_c::refresh_cursor() {
    if (cursor_shown_ == 0) return;
    const std::int32_t i = frame_cursor_current();
    if (i >= 0 && i < kFrameCursorCount) {
        FrameCursorEntry_s& e = frame_cursor_table()[i];
        // Sets the cursor again only if something else replaced it; doing so on each call would
        // restart the time that cursor_animation_done measures.
        if (platform::GetCursor() != e.cursor) {
            platform::SetCursor(e.cursor);
            e.shown_at = frame_cursor_impl::now();
        }
    }
    show_system_cursor(true);
}

void FrameCursorManager_c::reapply_cursor() { show_cursor_index(set_.state); }

void FrameCursorManager_c::destroy_cursors() {
    FrameCursorEntry_s* table = frame_cursor_table();
    for (std::int32_t i = 0; i < kFrameCursorCount; ++i) {
        if (table[i].cursor != nullptr && table[i].owned) platform::DestroyCursor(table[i].cursor);
        table[i] = FrameCursorEntry_s{};
    }
    frame_cursor_current() = kFrameCursorNone;
}

void FrameCursorManager_c::set_cursor_mode(std::int32_t mode) {
    // Indexed by mode. The -1 at 3 and 4 sends those modes on to their own branches below.
    static constexpr std::int32_t kSpecial[10] = {-1, 5, 6, -1, -1, 8, 9, 10, 11, 12};
    std::int32_t index = -1;
    if (mode >= 1 && mode <= 9 && kSpecial[mode] >= 0) {
        // Over a clickable object index stays -1, so the request is dropped and not remembered for
        // later.
        if (set_.over_clickable == 0) index = kSpecial[mode];
    } else if (mode == 3) {
        index = 7;
    } else if (mode == 4) {
        // Other modes end a special cursor by going back to 0, but leave states 0 to 3 alone so
        // that a running over animation is not cut short.
        index = set_.default_index;
    } else if (set_.state < 0 || set_.state > 3) {
        index = 0;
    }
    if (index < 0) return;
    set_.state = index;
    show_cursor_index(index);
}

void FrameCursorManager_c::set_progress_cursor(float f) {
    const float t = std::trunc(f);
    const float i = t + 13.0f;
    // Only stores the index; mode 4 shows it. A value of 7.9 is cut to 7 and gives 20. The limits
    // are tested on the float, before the cast, so large values cannot overflow the integer.
    set_.default_index = i < 13.0f ? 13 : i > 54.0f ? 54 : static_cast<std::int32_t>(i);
}

void FrameCursorManager_c::begin_carry(Frame_c* source, FrameObject_c* object, bool carry) {
    // Decides what draw() does with the object after each drawing: nonzero hides it until the next
    // one, zero returns it to its home position.
    carry_ = carry ? 1 : 0;
    show_cursor_index(0);
    show_system_cursor(false);
    source_ = source;
    carried_ = object;
    drag_frame_->set_active(true);
}

void FrameCursorManager_c::end_carry() {
    show_cursor_index(0);
    show_system_cursor(true);
    drag_frame_->set_active(false);
    if (carried_ != nullptr) carried_->set_flags(FRAME_STATE_HIDDEN, false);
    source_ = nullptr;
    carried_ = nullptr;
}

void FrameCursorManager_c::draw(double dt) {
    FrameCursorSet_c& s = set_;
    const bool over = s.over_clickable != 0;
    // The cycle is 0, 2, 1, 3 and back to 0. States 2 and 3 are transitions that wait for their
    // animation, so leaving the object during 2 takes effect only after 1 is reached.
    switch (s.state) {
    case 0:
        if (over) {
            show_cursor_index(2);
            s.state = 2;
        }
        break;
    case 1:
        if (!over) {
            show_cursor_index(3);
            s.state = 3;
        }
        break;
    case 2:
        if (cursor_animation_done()) {
            show_cursor_index(1);
            s.state = 1;
        }
        break;
    case 3:
        if (cursor_animation_done()) {
            show_cursor_index(0);
            s.state = 0;
        }
        break;
    case 7: break;
    default:
        // Progress cursors, like state 7 above, ignore clickable objects; the other special
        // cursors give way to the over animation.
        if ((s.state < 13 || s.state > 54) && over) {
            show_cursor_index(2);
            s.state = 2;
        }
        break;
    }

    FrameObject_c* o = carried_;
    if (o == nullptr || source_ == nullptr) return;
    FramePoint_s mouse{0.0f, 0.0f};
    if (const InputDeviceMouse_c* m = InputGetMouse()) {
        const auto p = m->GetPosition();
        mouse = ModuleFrames_c::get()->normalized_point(p.x, p.y);
    }
    const FramePoint_s offset = source_->drag_offset();
    o->set_position(offset.x + mouse.x, offset.y + mouse.y);
    o->apply_settings();
    o->set_flags(FRAME_STATE_HIDDEN, false);
    // Drawn from the drag frame above every frame, then put back in place.
    Frame_c* const home_frame = o->list_frame();
    FrameObject_c* const before = o->prev();
    drag_frame_->add_object(o, false);
    drag_frame_->update(dt);
    drag_frame_->detach_object(o);
    if (home_frame != nullptr) {
        if (before != nullptr && home_frame->holds(before))
            home_frame->link_after(o, before);
        else
            home_frame->add_object(o, false);
    }
    if (carry_ == 0) {
        o->set_position(o->home_x, o->home_y);
        o->apply_settings();
    } else {
        o->set_flags(FRAME_STATE_HIDDEN, true);
    }
}
