/*
 * Keeps captions, life bars and flying texts over points of the 3D world, as objects of a GUI
 * frame. The frame holds one slot for each listed object and a packed copy of the anchors, four to
 * a block; an object finds its slot by index. A frame step projects anchors and writes positions
 * into objects and slots, marking a slot when its pictures must follow. The object's own update
 * later moves those pictures and draws them. Flying texts take another path: their step also ages,
 * fades and ends them. Slots emptied during a step remain as gaps until the outermost step is
 * over, so indices hold while it walks.
 */
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/floating_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/text.h"

namespace gui_ffo_impl {

// A null config reads like a missing key. The readers below turn the null result into 0 or an
// empty text, so objects can be built without any configuration.
const servlib::bp_str_t* config_par(const servlib::block_par_c* config, const char16_t* key) {
    return config != nullptr ? config->get_par(key) : nullptr;
}

// A configuration integer: 0 when missing, empty or not a number.
std::int32_t config_int(const servlib::block_par_c* config, const char16_t* key) {
    const servlib::bp_str_t* text = config_par(config, key);
    std::int32_t value = 0;
    if (text == nullptr || text->length() == 0 || !servlib::wstr_to_int(text->c_str(), value)) return 0;
    return value;
}

// A configuration float: 0 when missing or empty.
float config_float(const servlib::block_par_c* config, const char16_t* key) {
    const servlib::bp_str_t* text = config_par(config, key);
    if (text == nullptr || text->length() == 0) return 0.0f;
    return zv::wstrToFloat(text->c_str());
}

std::u16string config_text(const servlib::block_par_c* config, const char16_t* key) {
    const servlib::bp_str_t* text = config_par(config, key);
    return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
}

// Passes a null config on as a null block, which the readers above accept in turn.
const servlib::block_par_c* config_block(const servlib::block_par_c* config, const char16_t* key) {
    return config != nullptr ? config->get_block(key) : nullptr;
}

// UTF-16 to the 8-bit texture names (names are ASCII; others become '?').
std::string narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    // One character for each UTF-16 unit, so a surrogate pair becomes two question marks.
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A picture that is never linked into the frame: its owner draws it.
std::unique_ptr<gui_picture_c> make_picture(gui_frame_c* owner, const std::string& texture, bool sized_to_texture) {
    // An empty texture name leaves the picture without a texture, for callers that hand it a piece
    // or a size later. With sized_to_texture the size comes from the loaded texture, so the
    // texture has to be set first.
    auto picture = std::make_unique<gui_picture_c>(false);
    if (!texture.empty()) picture->SetTextureByName(texture.c_str(), true, false);
    if (sized_to_texture)
        picture->set_size(static_cast<float>(picture->natural_width()), static_cast<float>(picture->natural_height()));
    picture->set_owner_frame(owner);
    picture->gui_flags |= GUI_NOT_HIT_TESTABLE;
    return picture;
}

// Null is accepted here and in the helpers below because some pictures exist only for certain
// kinds, and a number picture only after the first set_counters.
void move(const std::unique_ptr<gui_picture_c>& picture, float px, float py) {
    if (picture != nullptr) picture->move_to(px, py);
}

// Off the screen by its own size.
void move_away(const std::unique_ptr<gui_picture_c>& picture) {
    if (picture != nullptr) picture->move_to(-picture->w, -picture->h);
}

void draw(const std::unique_ptr<gui_picture_c>& picture, double dt) {
    if (picture != nullptr) picture->update(dt);
}

void show(const std::unique_ptr<gui_picture_c>& picture, bool shown) {
    if (picture == nullptr) return;
    if (shown)
        picture->show();
    else
        picture->hide();
}

// The rows of the view and of the projection (the camera matrices' first
// and third), held in registers across a step.
struct ffo_camera_s {
    ffo_lanes_t view[4];
    ffo_lanes_t projection[4];
    explicit ffo_camera_s(const float* camera) {
        // The view is read from floats 0 to 15 and the projection from floats 32 to 47, so camera
        // must point to at least 48 floats. Floats 16 to 31 are not used.
        for (int r = 0; r < 4; ++r) {
            view[r] = lanes_of(camera + r * 4);
            projection[r] = lanes_of(camera + 32 + r * 4);
        }
    }
};

// Whether a / b < 0, without dividing.
inline bool negative_ratio(float a, float b) {
    // Signs alone decide: -2 and 3 give true, -2 and -3 give false. A zero b counts by its sign
    // bit, as the division would (-2 over +0 is minus infinity), and a zero a is never negative.
    return (a < 0.0f && !std::signbit(b)) || (a > 0.0f && std::signbit(b));
}

// The same in each lane: all bits set where a / b < 0.
inline ffo_masks_t negative_ratios(ffo_lanes_t a, ffo_lanes_t b) {
    ffo_masks_t b_bits;
    std::memcpy(&b_bits, &b, sizeof b_bits);
    // Spreads each sign bit over its whole lane, which relies on ffo_masks_t having signed lanes.
    // A comparison with zero would miss a negative zero, which std::signbit in the scalar test
    // does count.
    const ffo_masks_t b_negative = b_bits >> 31;
    const ffo_lanes_t zero = {0.0f, 0.0f, 0.0f, 0.0f};
    return ((a < zero) & ~b_negative) | ((a > zero) & b_negative);
}

// The anchor on a virtual screen of vw x vh: hidden when behind the camera
// (either depth below 0). The view point divided by its w goes through the
// projection as (x, y, z, 1); the same point kept homogeneous, (x, y, z, w),
// projects to a multiple of it, and the divide by the projected w cancels
// that multiple. So one divide serves both; the depth tests take signs.
inline gui_floating_frameobject_c::projection_e project_anchor(const float anchor[4], const ffo_camera_s& camera,
                                                               float vw, float vh, float& sx, float& sy) {
    using projection_e = gui_floating_frameobject_c::projection_e;
    // (x, y, z, 1) x view, row-vector convention.
    const ffo_lanes_t v = all_lanes(anchor[0]) * camera.view[0] + all_lanes(anchor[1]) * camera.view[1] +
                          all_lanes(anchor[2]) * camera.view[2] + camera.view[3];
    // A hidden result leaves sx and sy as the caller set them, so they carry no meaning then.
    if (negative_ratio(v[2], v[3])) return projection_e::hidden;
    const ffo_lanes_t p = all_lanes(v[0]) * camera.projection[0] + all_lanes(v[1]) * camera.projection[1] +
                          all_lanes(v[2]) * camera.projection[2] + all_lanes(v[3]) * camera.projection[3];
    if (negative_ratio(p[2], p[3])) return projection_e::hidden;
    const float clip_w = 1.0f / p[3];
    // Maps -1..1 to the screen, with y turned over because it grows downwards there. For p = (1,
    // 1, z, 2) on a 1000 x 800 screen, clip_w is 0.5, both coordinates become 0.5, and the point
    // is (750, 200).
    sx = (p[0] * clip_w + 1.0f) * 0.5f * vw;
    sy = (1.0f - (p[1] * clip_w + 1.0f) * 0.5f) * vh;
    return projection_e::visible;
}

// The packed anchors projected four at a time, one object in each lane,
// each lane worked out as project_anchor does (the same operations in the
// same order, so the same results): four screen points and four hidden
// flags a block. Lanes past the last slot are worked out too and never
// read.
void project_blocks(const gui_ffo_anchor_block_s* blocks, std::size_t block_count, const ffo_camera_s& camera,
                    float vw, float vh, std::array<float, 2>* points, std::int32_t* hidden_flags) {
    // Each matrix element is repeated across a lane vector of its own, with row r and column c at
    // r * 4 + c. One multiplication then serves four objects, where project_anchor holds one
    // object's row in the lanes.
    ffo_lanes_t view[16], projection[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            view[r * 4 + c] = all_lanes(camera.view[r][c]);
            projection[r * 4 + c] = all_lanes(camera.projection[r][c]);
        }
    const ffo_lanes_t one = all_lanes(1.0f), half = all_lanes(0.5f), width = all_lanes(vw), height = all_lanes(vh);
    for (std::size_t b = 0; b < block_count; ++b) {
        const gui_ffo_anchor_block_s& block = blocks[b];
        const ffo_lanes_t ax = lanes_of(block.x), ay = lanes_of(block.y), az = lanes_of(block.z);
        ffo_lanes_t v[4], p[4];
        for (int c = 0; c < 4; ++c) v[c] = ax * view[c] + ay * view[4 + c] + az * view[8 + c] + view[12 + c];
        for (int c = 0; c < 4; ++c)
            p[c] = v[0] * projection[c] + v[1] * projection[4 + c] + v[2] * projection[8 + c] +
                   v[3] * projection[12 + c];
        // Hidden lanes are not skipped: their points are computed like the others, and the
        // placements ignore a point whose flag is set.
        const ffo_masks_t hidden = negative_ratios(v[2], v[3]) | negative_ratios(p[2], p[3]);
        const ffo_lanes_t clip_w = one / p[3];
        const ffo_lanes_t sx = (p[0] * clip_w + one) * half * width;
        const ffo_lanes_t sy = (one - (p[1] * clip_w + one) * half) * height;
        // Interleaved into four (x, y) points.
        const ffo_lanes_t first = __builtin_shufflevector(sx, sy, 0, 4, 1, 5);
        // Indices 0 to 3 pick from sx and 4 to 7 from sy, so this is x2, y2, x3, y3 after the x0,
        // y0, x1, y1 of the first half.
        const ffo_lanes_t second = __builtin_shufflevector(sx, sy, 2, 6, 3, 7);
        std::memcpy(points + b * 4, &first, sizeof first);
        std::memcpy(points + b * 4 + 2, &second, sizeof second);
        // A block writes four points and four flags whatever the number of objects in it, so both
        // outputs need room for block_count * 4 entries.
        std::memcpy(hidden_flags + b * 4, &hidden, sizeof hidden);
    }
}

// The placements of the kinds that only place themselves, made from the
// object's slot: the object's position and size are all they touch of it.

// Moves the object to `place` and records the placement made from
// `key_point` and the object's size; the pictures follow later, and only
// when something they follow from changed.
[[gnu::always_inline]] inline void record_placement(gui_ffo_place_s& r, FrameObject_c& o,
                                                    gui_floating_frameobject_c::projection_e state, ffo_pair_t place,
                                                    ffo_pair_t key_point) {
    // The key is the point followed by the object's width and height. The size is part of it so
    // that a resized object is placed again even when neither its anchor nor the camera moved.
    const ffo_lanes_t key = __builtin_shufflevector(key_point, ffo_pair_t{o.w, o.h}, 0, 1, 2, 3);
    const auto s = static_cast<std::uint8_t>(state);
    // Compared bit for bit: a zero of the other sign or a NaN only moves
    // the pictures once more.
    std::uint64_t was[2], now[2];
    std::memcpy(was, r.key, sizeof was);
    std::memcpy(now, &key, sizeof now);
    // Joined with & rather than && so that all the tests run without branching. A record that is
    // not current never counts as the same, whatever its key.
    const bool same = r.current & (r.state == s) & (((was[0] ^ now[0]) | (was[1] ^ now[1])) == 0);
    // Sticky: once set it stays until parts_follow clears it, so several placements between two
    // draws move the pictures only once.
    r.parts_pending = r.parts_pending | !same;
    r.state = s;
    std::memcpy(r.key, &key, sizeof key);
    r.current = true;
    o.x = place[0];
    o.y = place[1];
}

// A life bar: centred on the point (truncated), then the screen offset;
// params: the background's size and the screen offset.
[[gnu::always_inline]] inline void place_bar(gui_ffo_place_s& r, FrameObject_c& o,
                                             gui_floating_frameobject_c::projection_e state, ffo_pair_t at) {
    const ffo_lanes_t params = lanes_of(r.params);
    const ffo_pair_t size = __builtin_shufflevector(params, params, 0, 1);
    if (state != gui_floating_frameobject_c::projection_e::visible) {
        // One size beyond the upper left corner. The key point is a plain zero because
        // arrange_parts derives the hidden position from the background's size alone.
        record_placement(r, o, state, -size, ffo_pair_t{0.0f, 0.0f});
        return;
    }
    // Both coordinates at once, each as std::trunc (sx - w * 0.5f) + dx.
    const ffo_lanes_t point = __builtin_shufflevector(at, at, 0, 1, 0, 1);
    // The truncation comes before the offset. With sx 100.7, a width of 51 and an offset of -3:
    // 100.7 - 25.5 = 75.2, truncated to 75, placed at 72.
    const ffo_lanes_t corner = trunc_lanes(point - params * ffo_round_constants.halves) +
                               __builtin_shufflevector(params, params, 2, 3, 2, 3);
    const ffo_pair_t placed = __builtin_shufflevector(corner, corner, 0, 1);
    // The finished corner is also the key point, so arrange_parts can use it as it stands.
    record_placement(r, o, state, placed, placed);
}

// A caption over a world point: centred on it, to whole pixels.
[[gnu::always_inline]] inline void place_caption(gui_ffo_place_s& r, FrameObject_c& o,
                                                 gui_floating_frameobject_c::projection_e state, ffo_pair_t at) {
    const ffo_pair_t size = {o.w, o.h};
    if (state != gui_floating_frameobject_c::projection_e::visible) {
        record_placement(r, o, state, -size, ffo_pair_t{0.0f, 0.0f});
        return;
    }
    // Both coordinates at once, each as nearest(sx - double(w) * 0.5).
    const ffo_doubles_t corner = nearest_lanes(__builtin_convertvector(at, ffo_doubles_t) -
                                               __builtin_convertvector(size, ffo_doubles_t) *
                                                   ffo_round_constants.double_halves);
    // The key keeps the raw point, not the corner, because arrange_parts rounds each picture's
    // position from it separately. For a point at x 100.3 and a width of 41 the corner is 79.8,
    // placed at 80.
    record_placement(r, o, state, __builtin_convertvector(corner, ffo_pair_t), at);
}

// A caption at a fixed place of the screen: centred across it, its middle
// at the height kept in params[0].
inline void place_screen_caption(gui_ffo_place_s& r, FrameObject_c& o, std::int32_t screen_width) {
    const double ow = o.w, oh = o.h;
    // On a screen 1024 wide a caption 200 wide starts at 512 - 100 = 412; with params[0] at 100
    // and a height of 40 its top is 80.
    const ffo_pair_t placed = {nearest(screen_width * 0.5 - ow * 0.5),
                               nearest(static_cast<double>(r.params[0]) - oh * 0.5)};
    record_placement(r, o, gui_floating_frameobject_c::projection_e::visible, placed, placed);
}

}  // namespace gui_ffo_impl

// ---- gui_ffo_canvas_c -------------------------------------------------------------------

gui_ffo_canvas_c::gui_ffo_canvas_c(std::int32_t width, std::int32_t height) : width_(width), height_(height) {
    // The sizes must be set before restore, which creates the texture from them.
    _sizeX = pow2(width);
    _sizeY = pow2(height);
    _sizeZ = 1;
    m_iFormat = platform::D3DFMT_A8R8G8B8;
    _numLod = 1;
    restore();
}

// The smallest power of two not below side, within 1 to 16384: 100 gives 128, and 0 or a negative
// side gives 1. A side above 16384 gets a smaller texture than it asked for, which is why the life
// bar limits its rows and columns to the texture.
std::int32_t gui_ffo_canvas_c::pow2(std::int32_t side) {
    std::int32_t p = 1;
    while (p < side && p < (1 << 14)) p <<= 1;
    return p;
}

// Does nothing while a texture exists. If creation fails the handle stays null, so a later call
// tries again.
void gui_ffo_canvas_c::restore() {
    if (m_Texture.pHandle != nullptr) return;
    platform::IDirect3DTexture9* texture = nullptr;
    if (_renderCreateTexture(static_cast<std::uint32_t>(_sizeX), static_cast<std::uint32_t>(_sizeY), 1, 0,
                             platform::D3DFMT_A8R8G8B8, platform::D3DPOOL_MANAGED, &texture, __FILE__,
                             "gui_ffo_progressbar_c::{ctor}::pb_canva_c::create", __LINE__) == platform::D3D_OK) {
        m_Texture.pHandle = texture;
        m_Texture.size = GetSize();
    }
}

// ---- gui_floating_frameobject_c ---------------------------------------------------------

gui_floating_frameobject_c::gui_floating_frameobject_c(ffo_type_e kind, gui_frame_c* owner)
    : gui_frameobject_c(0), kind_(kind) {
    // Within the constructor this runs this class's own version, which also takes a slot in the
    // frame's list. A null owner equals the initial state and takes none.
    set_owner_frame(owner);
    gui_flags |= GUI_NOT_HIT_TESTABLE;
}

// The frame's slot holds a plain pointer to this object, so it has to be cleared before the object
// goes.
gui_floating_frameobject_c::~gui_floating_frameobject_c() { delist(); }

// Setting the frame the object is already listed in keeps its slot and its placement; any other
// frame, or null, goes through enlist.
void gui_floating_frameobject_c::set_owner_frame(gui_frame_c* frame) {
    gui_frameobject_c::set_owner_frame(frame);
    if (frame != listed_in_) enlist(frame);
}

// The record lives in the frame's slot while the object is listed and in own_record_ otherwise.
// The reference goes stale when the object is listed or delisted, or when the frame's list grows
// or is compacted, so fetch it again after such a call.
gui_ffo_place_s& gui_floating_frameobject_c::place_record() {
    return listed_in_ != nullptr ? listed_in_->floating_[listed_at_] : own_record_;
}

const gui_ffo_place_s& gui_floating_frameobject_c::place_record() const {
    return listed_in_ != nullptr ? listed_in_->floating_[listed_at_] : own_record_;
}

void gui_floating_frameobject_c::enlist(gui_frame_c* frame) {
    // Leaving the old frame first copies the slot back into own_record_, so the mode and the
    // params set earlier travel to the new frame.
    delist();
    // Placed, if at all, under another frame's camera.
    forget_placement();
    if (frame == nullptr) return;
    listed_in_ = frame;
    // The size before the push is the index of the new slot. Index and frame must both be right
    // before anyone calls place_record again.
    listed_at_ = frame->floating_.size();
    frame->floating_.push_back(own_record_);
    frame->floating_.back().object = this;
    // Keeps the rule that every slot has its anchor packed at the same index, which the batched
    // projection depends on.
    frame->pack_floating_anchor(listed_at_, world_position_);
}

// Undoes only the object's side: the record comes home and the link is dropped. The frame's slot
// still points to the object until the caller clears it.
void gui_floating_frameobject_c::unlist() {
    if (listed_in_ == nullptr) return;
    own_record_ = listed_in_->floating_[listed_at_];
    own_record_.object = nullptr;
    listed_in_ = nullptr;
}

void gui_floating_frameobject_c::delist() {
    gui_frame_c* frame = listed_in_;
    if (frame == nullptr) return;
    // Frame and index are taken before unlist drops the link, since the slot still has to be
    // emptied afterwards.
    const std::size_t at = listed_at_;
    unlist();
    frame->floating_[at].object = nullptr;
    frame->floating_gaps_ = true;
    // Compacting moves slots, which would pull them from under a running walk. During a step only
    // the gap is noted, and the outermost step closes it at its end.
    if (frame->floating_steps_ == 0) frame->compact_floating();
}

// Carries the last recorded placement over to the pictures, and only when one is pending. update
// calls it before drawing, so a placement that is replaced before the next draw costs no picture
// moves.
void gui_floating_frameobject_c::parts_follow() const {
    // Moving the pictures changes no state of the object itself.
    auto* self = const_cast<gui_floating_frameobject_c*>(this);
    gui_ffo_place_s& r = self->place_record();
    if (!r.parts_pending) return;
    r.parts_pending = false;
    // A copy, so that arrange_parts does not read through a reference into the frame's list.
    const float key[4] = {r.key[0], r.key[1], r.key[2], r.key[3]};
    self->arrange_parts(static_cast<projection_e>(r.state), key);
}

void gui_floating_frameobject_c::set_world_position(const float position[4]) {
    gui_ffo_place_s& r = place_record();
    std::memcpy(world_position_, position, sizeof world_position_);
    // Without this a frame step under an unchanged camera would take the old placement as still
    // valid and skip the object.
    r.current = false;
    if (listed_in_ == nullptr) return;
    listed_in_->pack_floating_anchor(listed_at_, position);
    // A projection the running step made of the old anchor is no longer it.
    if (listed_in_->floating_steps_ > 0) r.moved_in_step = true;
}

void gui_floating_frameobject_c::set_anchor_height(float y) {
    float position[4];
    std::memcpy(position, world_position_, sizeof position);
    position[1] = y;
    // The qualified call bypasses the override in gui_ffo_flying_text_c, which would also reset
    // the start position. That start is the base the height track is added to, so moving it along
    // would add the offsets up step after step.
    gui_floating_frameobject_c::set_world_position(position);
}

gui_floating_frameobject_c::projection_e gui_floating_frameobject_c::project(const float* camera, float& sx,
                                                                              float& sy) const {
    return project_point(world_position_, camera, sx, sy);
}

gui_floating_frameobject_c::projection_e gui_floating_frameobject_c::project_point(const float anchor[4],
                                                                                    const float* camera, float& sx,
                                                                                    float& sy) {
    // No camera is a different answer from hidden: the callers leave the object where it was
    // instead of moving it off the screen.
    if (camera == nullptr) return projection_e::none;
    return gui_ffo_impl::project_anchor(anchor, gui_ffo_impl::ffo_camera_s(camera),
                                        static_cast<float>(gui_virtual_width()),
                                        static_cast<float>(gui_virtual_height()), sx, sy);
}

namespace gui_ffo_impl {

// Picks the class by kind and hands the new object to the caller. A kind outside the listed ranges
// gives null, which both creators have to expect.
gui_floating_frameobject_c* make(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config) {
    if (kind == FFO_PROGRESSBAR) return new gui_ffo_progressbar_c(kind, owner, config);
    if (kind >= FFO_TEXT_FIRST && kind <= FFO_TEXT_LAST) return new gui_ffo_text_c(kind, owner, config);
    if (kind == FFO_FLYING_DAMAGE || (kind >= FFO_FLYING_TREASURE && kind <= FFO_FLYING_MISS))
        return new gui_ffo_flying_text_c(kind, owner, config);
    return nullptr;
}

}  // namespace gui_ffo_impl

gui_floating_frameobject_c* gui_floating_frameobject_c::create(const char16_t* text, ffo_type_e kind,
                                                               gui_frame_c* owner,
                                                               const servlib::block_par_c* config,
                                                               const float position[4]) {
    gui_floating_frameobject_c* object = gui_ffo_impl::make(kind, owner, config);
    if (object == nullptr) return nullptr;
    object->set_text(text);
    // A virtual call: for a flying text it also records the start of the flight. A null position
    // leaves the anchor the object was constructed with.
    if (position != nullptr) object->set_world_position(position);
    return object;
}

void gui_floating_frameobject_c::create_hooked(servlib::hook_s& hook, ffo_type_e kind, gui_frame_c* owner,
                                               const servlib::block_par_c* config) {
    // Returning here, like a kind that make does not know, leaves the hook on its previous target.
    // add_named_ffo compares targets to notice that.
    if (kind == FFO_FLYING_TREASURE) return;
    // Owned by the frame the caller links it into; the hook only refers.
    if (gui_floating_frameobject_c* object = gui_ffo_impl::make(kind, owner, config)) hook.set_target(object);
}

// ---- gui_ffo_progressbar_c --------------------------------------------------------------

gui_ffo_progressbar_c::gui_ffo_progressbar_c(ffo_type_e kind, gui_frame_c* owner,
                                             const servlib::block_par_c* config)
    : gui_floating_frameobject_c(kind, owner) {
    using namespace gui_ffo_impl;
    // Missing numbers read as 0, so without a configuration the bar has no area and no canvas is
    // made further down.
    width_ = config_int(config, u"width");
    height_ = config_int(config, u"height");
    offset_x_ = config_int(config, u"offset_x");
    offset_y_ = config_int(config, u"offset_y");
    bg_width_ = config_float(config, u"bg_width");
    bg_height_ = config_float(config, u"bg_height");
    set_size(bg_width_, bg_height_);

    background_ = make_picture(owner, narrow(config_text(config, u"bg")), false);
    background_->set_size(bg_width_, bg_height_);
    bar_ = make_picture(owner, "", false);
    bar_->set_size(static_cast<float>(width_), static_cast<float>(height_));
    // Three sets of three, in the order of fill_source_e and, within a set, of the LEFT, RIGHT and
    // CENTER slots. Everything that reads sources_ uses set * 3 + slot, so the order of this table
    // matters.
    static const char16_t* const kSources[9] = {
        u"lives_low_left",  u"lives_low_right",  u"lives_low_center",  u"lives_few_left",  u"lives_few_right",
        u"lives_few_center", u"lives_full_left", u"lives_full_right", u"lives_full_center"};
    for (int i = 0; i < 9; ++i) sources_[i] = make_picture(owner, narrow(config_text(config, kSources[i])), true);

    if (width_ > 0 && height_ > 0) {
        canvas_ = new gui_ffo_canvas_c(width_, height_);
        auto piece = std::make_unique<gui_picture_piece_s>();
        // The piece shows only the configured area, while the texture behind it is rounded up to
        // powers of two: a bar of 100 x 10 sits in a 128 x 16 texture.
        piece->in_tex_size[0] = width_;
        piece->in_tex_size[1] = height_;
        piece->texture_size[0] = canvas_->tex_width();
        piece->texture_size[1] = canvas_->tex_height();
        piece->texture = canvas_;  // the piece holds the canvas's first reference
        bar_->set_single_piece(std::move(piece));
    }
    // Paints the full bar, so it has to come after the canvas and the source pictures.
    set_value(1.0f);
    settle_when_unmoved(PLACE_BAR);
    // place_bar reads the background's size from here and not from the object, so the two must be
    // kept equal.
    place_record().params[0] = bg_width_;
    place_record().params[1] = bg_height_;
}

gui_ffo_progressbar_c::~gui_ffo_progressbar_c() {
    bar_.reset();
    background_.reset();
    for (auto& s : sources_) s.reset();
}

// Chooses the picture set, converts the fraction to a number of filled columns and repaints the
// canvas. The value is recorded even when there is no texture to paint into.
void gui_ffo_progressbar_c::set_value(float fraction) {
    value_ = fraction;
    // The limits belong to the lower set: 0.3 is still low and 0.6 still few. A NaN fails both
    // tests and ends up as full.
    source_ = fraction <= 0.3f ? fill_source_e::low : fraction <= 0.6f ? fill_source_e::few : fill_source_e::full;
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double filled = std::nearbyint(static_cast<double>(width_) * static_cast<double>(fraction));
    // A width of 50 at 0.25 gives 12.5, rounded to 12. The clamp keeps the cast to int32 defined
    // for huge products; NaN and infinity count as nothing filled.
    filled_ = std::isfinite(filled) ? static_cast<std::int32_t>(std::clamp(filled, 0.0, 1e9)) : 0;

    platform::IDirect3DTexture9* texture = canvas_ != nullptr ? canvas_->d3d_texture() : nullptr;
    if (texture == nullptr) return;
    read_sources(source_);
    gui_locked_rect_s locked;
    if (!locked.lock(texture, 0)) return;
    constexpr std::uint32_t kBlack = 0xFF000000u;
    // Within the canvas texture, whatever the configured size.
    const std::int32_t columns = std::min(width_, canvas_->tex_width());
    const std::int32_t rows = std::min(height_, canvas_->tex_height());
    // Left cap on columns 0 and 1; the right cap's two columns start at
    // filled - 2 (never before column 2); the centre pattern between.
    const std::int32_t left_end = std::min({filled_, 2, columns});
    const std::int32_t right_start = std::min(std::max(2, filled_ - 2), columns);
    const std::int32_t right_end = std::min(filled_, columns);
    // With 50 columns and 12 filled: left 0 to 1, centre 2 to 9, right 10 to 11, black from 12.
    // With 3 filled, right_start is 2 and only the first column of the right cap fits; with 1
    // filled there is one left column, then black.
    const std::int32_t centre_end = std::min(right_start, right_end);
    const std::uint32_t* slots[3];
    for (int s = 0; s < 3; ++s) slots[s] = source_columns_[static_cast<int>(source_) * 3 + s].data();
    for (std::int32_t y = 0; y < rows; ++y) {
        std::uint32_t* row = locked.row_at(y);
        // The cached sources are two pixels wide, so row y starts at y * 2.
        const std::uint32_t* left = slots[LEFT] + y * 2;
        const std::uint32_t* centre = slots[CENTER] + y * 2;
        const std::uint32_t* right = slots[RIGHT] + y * 2;
        std::int32_t x = 0;
        for (; x < left_end; ++x) row[x] = left[x];
        // The centre pattern repeats every two columns, counted from column 2 where it begins.
        for (; x < centre_end; ++x) row[x] = centre[(x - 2) & 1];
        for (; x < right_end; ++x) row[x] = right[(x - right_start) & 1];
        for (; x < columns; ++x) row[x] = kBlack;
    }
    locked.unlock(0);
}

// Copies the first two columns of a set's three pictures into memory once, so that later values
// repaint without reading the textures again.
void gui_ffo_progressbar_c::read_sources(fill_source_e set) {
    const int first = static_cast<int>(set) * 3;
    if (sources_read_[static_cast<int>(set)]) return;
    // Marked before reading: a picture that cannot be copied stays black and is not tried again.
    sources_read_[static_cast<int>(set)] = true;
    const std::int32_t rows = canvas_ != nullptr ? std::min(height_, canvas_->tex_height()) : 0;
    for (int s = first; s < first + 3; ++s) {
        std::vector<std::uint32_t>& columns = source_columns_[s];
        // Starts as opaque black, two pixels for each row, so a missing or smaller source leaves
        // black instead of undefined pixels.
        columns.assign(static_cast<std::size_t>(std::max(rows, 0)) * 2, 0xFF000000u);
        servlib::bitmap_c pixels;
        if (sources_[s] == nullptr || !sources_[s]->copy_to_bitmap(pixels) || pixels.bits() == nullptr) continue;
        // Source pixels exist only within their bitmap; beyond, black.
        for (std::int32_t y = 0; y < std::min(rows, pixels.height()); ++y)
            for (std::int32_t i = 0; i < std::min(2, pixels.width()); ++i)
                std::memcpy(&columns[static_cast<std::size_t>(y) * 2 + static_cast<std::size_t>(i)],
                            pixels.bits() + static_cast<std::ptrdiff_t>(y) * pixels.pitch() + i * 4, 4);
    }
}

void gui_ffo_progressbar_c::set_screen_offset(float dx, float dy) {
    screen_offset_[0] = dx;
    screen_offset_[1] = dy;
    // params[2] and params[3] are what place_bar adds to the corner. The placement is forgotten
    // because a new offset changes neither the view nor the size, and the next step would
    // otherwise skip the bar.
    place_record().params[2] = dx;
    place_record().params[3] = dy;
    forget_placement();
}

// The single-object route to the same placement the frame's walk makes. Without a camera the
// record stays as it was.
void gui_ffo_progressbar_c::place(const float* camera, double dt) {
    (void)dt;
    float sx = 0.0f, sy = 0.0f;
    const projection_e where = project(camera, sx, sy);
    if (where != projection_e::none)
        gui_ffo_impl::place_bar(place_record(), *this, where, gui_ffo_impl::ffo_pair_t{sx, sy});
}

// For a visible bar key[0] and key[1] are the finished corner from place_bar, screen offset
// included. The fill keeps its configured offset inside the background in both states.
void gui_ffo_progressbar_c::arrange_parts(projection_e state, const float key[4]) {
    // Behind the camera: the background one size beyond the corner.
    const float left = state == projection_e::visible ? key[0] : -bg_width_;
    const float top = state == projection_e::visible ? key[1] : -bg_height_;
    background_->move_to(left, top);
    bar_->move_to(left + static_cast<float>(offset_x_), top + static_cast<float>(offset_y_));
}

// The pictures are not linked into the frame, so a change of visibility has to be passed on to
// them here and in hide.
void gui_ffo_progressbar_c::show() {
    background_->show();
    bar_->show();
    gui_flags &= ~GUI_HIDDEN;
}

void gui_ffo_progressbar_c::hide() {
    background_->hide();
    bar_->hide();
    gui_flags |= GUI_HIDDEN;
}

void gui_ffo_progressbar_c::update(double dt) {
    // The pending move must come before drawing. The background is drawn first, so the fill lies
    // on top of it.
    parts_follow();
    background_->update(dt);
    bar_->update(dt);
}

// ---- gui_ffo_text_c ---------------------------------------------------------------------

namespace gui_ffo_impl {

// The configuration keys of one caption kind: its background in the textures block, its label in
// the tags block and, when given, the key of its height on the screen.
struct text_kind_s {
    const char16_t* bg;
    const char16_t* tag;
    const char16_t* y_key;  // kinds 6 and 7 only
};

const text_kind_s* text_kind(ffo_type_e kind) {
    static const text_kind_s kinds[7] = {
        {u"enemy_bg", u"enemy", nullptr},       {u"alied_bg", u"alied", nullptr},
        {u"ally_bg", u"ally", nullptr},         {u"ooc_bg", u"ooc", nullptr},
        {u"thirdparty_bg", u"thirdparty", nullptr}, {u"arenainfo_bg", u"arenainfo", u"arenainfo_bg_y"},
        {u"mapinfo_bg", u"mapinfo", u"mapinfo_bg_y"}};
    // The table is indexed by kind - 1, so its rows must keep the order of the enumeration
    // starting at FFO_TEXT_FIRST.
    return kind >= FFO_TEXT_FIRST && kind <= FFO_TEXT_LAST ? &kinds[kind - 1] : nullptr;
}

}  // namespace gui_ffo_impl

gui_ffo_text_c::gui_ffo_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config)
    : gui_floating_frameobject_c(kind, owner) {
    using namespace gui_ffo_impl;
    const servlib::block_par_c* textures = config_block(config, u"textures");
    const servlib::block_par_c* tags = config_block(config, u"tags");
    float bg_w = 0.0f, bg_h = 0.0f;
    std::string bg_name;
    if (const text_kind_s* k = text_kind(kind)) {
        bg_name = narrow(config_text(textures, k->bg));
        // The background's texture name doubles as the object's name, cut to the limit; set_text
        // passes that name on when it draws.
        set_name(bg_name.substr(0, gui_frameobject_c::kNameLimit).c_str());
        // The size keys derive from the background key: enemy_bg gives enemy_bg_w and enemy_bg_h.
        bg_w = config_float(textures, (std::u16string(k->bg) + u"_w").c_str());
        bg_h = config_float(textures, (std::u16string(k->bg) + u"_h").c_str());
        offset_y_ = k->y_key != nullptr ? config_float(textures, k->y_key) : 0.0f;
        tag_ = u"<label=" + config_text(tags, k->tag) + u">";
    }
    // The two screen captions get no badges. Their entries stay null, which the show, move and
    // draw helpers skip.
    if (kind >= FFO_TEXT_FIRST && kind < FFO_ARENA_INFO) {
        static const char16_t* const kBadges[BADGE_COUNT] = {u"info_back_left",   u"info_back_right",
                                                             u"info_bonus_one",   u"info_bonus_many",
                                                             u"info_penalty_one", u"info_penalty_many"};
        for (int i = 0; i < BADGE_COUNT; ++i) badges_[i] = make_picture(owner, narrow(config_text(textures, kBadges[i])), true);
    }
    // Touches only the badges and the number picture, so it can run before the background and the
    // caption exist.
    show_parts(false);
    set_size(bg_w, bg_h);
    background_ = make_picture(owner, bg_name, false);
    background_->set_size(bg_w, bg_h);
    caption_ = make_picture(owner, "", false);
    caption_->set_size(bg_w, bg_h);
    set_alpha(255);
    const bool on_screen = kind == FFO_ARENA_INFO || kind == FFO_MAP_INFO;
    // Decides which placement the frame's walk applies: the screen captions stand at a fixed
    // place, the others follow their anchor.
    settle_when_unmoved(on_screen ? PLACE_SCREEN_CAPTION : PLACE_CAPTION);
    // Only place_screen_caption reads this, as the height of the caption's middle.
    place_record().params[0] = offset_y_;
}

gui_ffo_text_c::~gui_ffo_text_c() {
    for (auto& b : badges_) b.reset();
    background_.reset();
    caption_.reset();
    number_picture_.reset();
}

void gui_ffo_text_c::set_text(const char16_t* text) {
    // Kept even when nothing can be drawn. The area is the object's rounded size, so the size must
    // be set before the text.
    text_ = text != nullptr ? text : u"";
    const auto tw = static_cast<std::int32_t>(gui_ffo_impl::nearest(w));
    const auto th = static_cast<std::int32_t>(gui_ffo_impl::nearest(h));
    // A text area needs 2 units each way and a device to draw into.
    if (tw < 2 || th < 2 || g_pD3DDevice == nullptr) return;
    gui_font_texture_c* texture = gui_font_texture_c::create(tw, th, nullptr);
    const std::int32_t area[4] = {0, 0, tw, th};
    // The label tag goes in front of every text, so the caller passes bare words.
    texture->draw_text(owner_frame(), name(), gui_font_texture_c::first_font(), tag_ + text_, 0xFFFFFF, area,
                       false);
    caption_->set_single_piece(texture->used_piece());
}

void gui_ffo_text_c::set_counters(std::int32_t bonus, std::int32_t penalty, std::int32_t number) {
    // The picture test forces the first call through, even when the counters match their initial
    // values.
    if (number_picture_ != nullptr && bonus == bonus_ && penalty == penalty_ && number == number_) return;
    parts_follow();  // placed by the counters they were placed with
    bonus_ = bonus;
    penalty_ = penalty;
    number_ = number;
    number_picture_.reset();
    forget_placement();
    std::string name = "battle_number";
    // Two digits at least: 7 gives battle_number07.png and 12 gives battle_number12.png.
    if (number < 10) name += '0';
    name += std::to_string(number) + ".png";
    number_picture_ = gui_ffo_impl::make_picture(owner_frame(), name, true);
    number_picture_->set_name(name.substr(0, gui_frameobject_c::kNameLimit).c_str());
    ++numbers_made_;
}

// The argument governs the right plate and the number; the left plate and the counter badges
// follow the counters alone. A bonus of 1 shows the single badge, 2 or more the other one, and 0
// neither. A number below 0 hides its picture.
void gui_ffo_text_c::show_parts(bool shown) {
    using gui_ffo_impl::show;
    parts_shown_ = shown;
    show(badges_[BACK_LEFT], bonus_ > 0 || penalty_ > 0);
    show(badges_[BACK_RIGHT], shown);
    show(badges_[BONUS_ONE], bonus_ == 1);
    show(badges_[BONUS_MANY], bonus_ >= 2);
    show(badges_[PENALTY_ONE], penalty_ == 1);
    show(badges_[PENALTY_MANY], penalty_ >= 2);
    show(number_picture_, shown && number_ >= 0);
}

// Reaches the background and the caption only; badges and the number picture keep their own alpha.
void gui_ffo_text_c::set_alpha(std::int32_t alpha) {
    alpha_ = alpha;
    if (background_ != nullptr) background_->FrameActivator_c::set_alpha(alpha);
    if (caption_ != nullptr) caption_->FrameActivator_c::set_alpha(alpha);
}

void gui_ffo_text_c::place(const float* camera, double dt) {
    (void)dt;
    // The screen captions do not use the camera's values, yet they too are placed only when there
    // is one. Past this test project cannot answer none.
    if (camera == nullptr) return;
    if (kind() == FFO_ARENA_INFO || kind() == FFO_MAP_INFO) {
        gui_ffo_impl::place_screen_caption(place_record(), *this, gui_virtual_width());
        return;
    }
    float sx = 0.0f, sy = 0.0f;
    const projection_e where = project(camera, sx, sy);
    gui_ffo_impl::place_caption(place_record(), *this, where, gui_ffo_impl::ffo_pair_t{sx, sy});
}

// The key means two things here: for a screen caption it begins with the finished corner, for the
// others with the raw projected point. In both cases the object's size follows in key[2] and
// key[3].
void gui_ffo_text_c::arrange_parts(projection_e state, const float key[4]) {
    using namespace gui_ffo_impl;
    if (kind() == FFO_ARENA_INFO || kind() == FFO_MAP_INFO) {
        background_->move_to(key[0], key[1]);
        caption_->move_to(key[0], key[1] + 1.0f);
        return;
    }
    if (state != projection_e::visible) {
        move_away(background_);
        move_away(caption_);
        for (auto& b : badges_) move_away(b);
        move_away(number_picture_);
        return;
    }
    const double sx = key[0], sy = key[1], ow = key[2], oh = key[3];
    // Repeats the rounding of place_caption, so the caption lands exactly on the object's own
    // position. The background sits one unit higher.
    const float left = nearest(sx - ow * 0.5), top = nearest(sy - oh * 0.5);
    caption_->move_to(left, top);
    background_->move_to(left, top - 1.0f);
    // Edges left unrounded on purpose for the parts below, each of which rounds its own final
    // position once.
    const double L = sx - ow * 0.5, T = sy - oh * 0.5, R = sx + ow * 0.5;
    auto width_of = [](const std::unique_ptr<gui_picture_c>& p) { return p != nullptr ? static_cast<double>(p->w) : 0.0; };
    auto height_of = [](const std::unique_ptr<gui_picture_c>& p) { return p != nullptr ? static_cast<double>(p->h) : 0.0; };
    // The plates overlap the caption by two units on either side.
    move(badges_[BACK_LEFT], nearest(L - width_of(badges_[BACK_LEFT])) + 2.0f, nearest(T) - 1.0f);
    move(badges_[BACK_RIGHT], nearest(R) - 2.0f, nearest(T) - 1.0f);
    // The default for a counter of 0: further left than the wider badge of the pair, so both are
    // off the screen.
    double bonus_x = -std::max(width_of(badges_[BONUS_ONE]), width_of(badges_[BONUS_MANY]));
    double bonus_y = -std::max(height_of(badges_[BONUS_ONE]), height_of(badges_[BONUS_MANY]));
    double penalty_x = -std::max(width_of(badges_[PENALTY_ONE]), width_of(badges_[PENALTY_MANY]));
    double penalty_y = -std::max(height_of(badges_[PENALTY_ONE]), height_of(badges_[PENALTY_MANY]));
    const double bonus_w = width_of(badges_[bonus_ == 1 ? BONUS_ONE : BONUS_MANY]);
    const double penalty_w = width_of(badges_[penalty_ == 1 ? PENALTY_ONE : PENALTY_MANY]);
    // The badges line up leftwards from the caption. With L at 100, a bonus 16 wide and a penalty
    // 12 wide, they start at 84 and 72, each then shifted by -2. Without a bonus the penalty moves
    // up to the caption and starts at 88.
    if (bonus_ >= 1) {
        bonus_x = L - bonus_w;
        bonus_y = T;
        if (penalty_ >= 1) {
            penalty_x = bonus_x - penalty_w;
            penalty_y = T;
        }
    } else if (penalty_ >= 1) {
        penalty_x = L - penalty_w;
        penalty_y = T;
    }
    // Both badges of a pair go to the same spot; show_parts decides which one is seen.
    for (part_e b : {BONUS_ONE, BONUS_MANY}) move(badges_[b], nearest(bonus_x) - 2.0f, nearest(bonus_y) + 2.0f);
    for (part_e p : {PENALTY_ONE, PENALTY_MANY}) move(badges_[p], nearest(penalty_x) - 2.0f, nearest(penalty_y) + 2.0f);
    move(number_picture_, nearest(R), nearest(T) + 1.0f);
}

void gui_ffo_text_c::update(double dt) {
    using gui_ffo_impl::draw;
    // Pending moves first, then back to front: plates, background, caption, badges and the number.
    parts_follow();
    draw(badges_[BACK_LEFT], dt);
    draw(badges_[BACK_RIGHT], dt);
    draw(background_, dt);
    draw(caption_, dt);
    for (part_e p : {BONUS_ONE, BONUS_MANY, PENALTY_ONE, PENALTY_MANY}) draw(badges_[p], dt);
    draw(number_picture_, dt);
}

// ---- gui_ffo_flying_text_c --------------------------------------------------------------

gui_ffo_flying_text_c::gui_ffo_flying_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config)
    : gui_floating_frameobject_c(kind, owner) {
    using namespace gui_ffo_impl;
    // Each special kind reads its own block; the remaining kinds share flyers, where the cure kind
    // differs only by its label key.
    const char16_t* sub = kind == FFO_FLYING_TREASURE ? u"flyers_ex"
                          : kind == FFO_FLYING_KILLED ? u"flyers_killed"
                          : kind == FFO_FLYING_CRIT   ? u"flyers_crit_dmg"
                          : kind == FFO_FLYING_MISS   ? u"flyers_miss_dmg"
                                                      : u"flyers";
    const servlib::block_par_c* block = config_block(config, sub);
    prefix_ = u"<label=" + config_text(block, kind == FFO_FLYING_CURE ? u"tpres_cure" : u"tpres") + u">";
    speed_ = config_float(block, u"speed");
    // Both times are in milliseconds, since update_world subtracts dt * 1000. fade_total_ keeps
    // the full length as the divisor for the alpha.
    fade_total_ = fade_left_ = config_float(block, u"time");
    fly_left_ = config_float(block, u"time_fly");
    offset_x_ = config_float(block, u"offset_x");
    offset_y_ = config_float(block, u"offset_y");
    // These kinds look up textures by name when a text is set, so the whole block is copied and
    // the configuration is not needed later.
    if (block != nullptr && (kind == FFO_FLYING_TREASURE || kind == FFO_FLYING_CRIT || kind == FFO_FLYING_MISS))
        for (servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next())
            if (const servlib::bp_str_t* v = e->value())
                params_.emplace_back(std::u16string(e->name().c_str(), e->name().length()),
                                     std::u16string(v->c_str(), v->length()));
    icon_ = make_picture(owner, "", false);
    // Only these two kinds have a background, so it is null for the others.
    if (kind == FFO_FLYING_CRIT || kind == FFO_FLYING_MISS) background_ = make_picture(owner, "", false);
}

gui_ffo_flying_text_c::~gui_ffo_flying_text_c() {
    text_picture_.reset();
    icon_.reset();
    background_.reset();
}

// The first entry with that name wins. The pointer leads into params_ and holds only while that
// list is unchanged.
const std::u16string* gui_ffo_flying_text_c::param(const char16_t* name) const {
    for (const auto& [key, value] : params_)
        if (key == name) return &value;
    return nullptr;
}

void gui_ffo_flying_text_c::set_world_position(const float position[4]) {
    gui_floating_frameobject_c::set_world_position(position);
    // The height track in place is measured from this position, so setting a new one restarts the
    // path from there.
    std::memcpy(start_position_, position, sizeof start_position_);
}

void gui_ffo_flying_text_c::set_text(const char16_t* text) {
    using namespace gui_ffo_impl;
    const std::u16string given = text != nullptr ? text : u"";
    std::u16string words = given;
    if (kind() == FFO_FLYING_TREASURE) {
        // A treasure text starts with an icon name: "gold 250 coins" gives the icon gold and the
        // words "250 coins". Without a blank, or with nothing after it, the whole text is shown
        // and there is no icon.
        const std::size_t blank = given.find(u' ');
        std::u16string icon_name;
        if (blank != std::u16string::npos && blank + 1 < given.size()) {
            icon_name = given.substr(0, blank);
            words = given.substr(blank + 1);
        }
        if (icon_name.empty()) {
            icon_->SetTextureByName("", false, false);
            icon_->set_size(0.0f, 0.0f);
        } else {
            // The first word is a key into the copied block, whose value names the texture; an
            // unknown key gets a substitute picture.
            const std::u16string* texture = param(icon_name.c_str());
            icon_->SetTextureByName(texture != nullptr ? narrow(*texture).c_str() : "unknown_picture.png", true, false);
            icon_->set_size(static_cast<float>(icon_->natural_width()), static_cast<float>(icon_->natural_height()));
        }
        shown_text_ = prefix_ + words;
    } else if (kind() == FFO_FLYING_CRIT || kind() == FFO_FLYING_MISS) {
        shown_text_ = prefix_ + u"<align=center>" + given;
        const std::u16string* back = param(u"backimg");
        if (kind() == FFO_FLYING_CRIT) {
            std::u16string digits;
            std::int32_t value = 0;
            // The large background starts above 999: 1000 takes it and 999 does not. More than 9
            // digits count as large without converting, since such a number may not fit 32 bits.
            const std::u16string* large = param(u"backimg_large");
            if (large != nullptr && servlib::wstr_digits(given.c_str(), digits) && !digits.empty() &&
                (digits.size() > 9 || (servlib::wstr_to_int(digits.c_str(), value) && value > 999)))
                back = large;
        }
        background_->SetTextureByName(back != nullptr ? narrow(*back).c_str() : "unknown_picture.png", true, false);
        background_->set_size(static_cast<float>(background_->natural_width()),
                              static_cast<float>(background_->natural_height()));
    } else {
        shown_text_ = prefix_ + given;
    }

    std::int32_t text_width = 0;
    if (g_pD3DDevice != nullptr) {
        draw_text_s request;
        request.frame = owner_frame();
        request.text = shown_text_;
        request.width = 1024;
        text_picture_.reset(gui_font_texture_c::create_draw_text(request, false, &text_width));
        text_picture_->gui_flags |= GUI_NOT_HIT_TESTABLE;
    } else {
        // An empty picture keeps the size reads below valid when there is no device to draw with.
        text_picture_ = make_picture(owner_frame(), "", false);
    }
    const float tw = text_picture_->w, th = text_picture_->h;
    if (kind() == FFO_FLYING_CRIT || kind() == FFO_FLYING_MISS) {
        // The unscaled sizes are kept because place resizes the pictures at each step; scaling the
        // current size again would compound the factor.
        text_w_ = tw;
        text_h_ = th;
        back_w_ = background_->w;
        back_h_ = background_->h;
        scale_ = 1.0f;
    } else if (kind() == FFO_FLYING_TREASURE) {
        // Centres the text against the icon: an icon 32 high and a text 20 high give an offset of
        // 6.
        icon_offset_y_ = (icon_->h - th) * 0.5f;
        set_size(tw + icon_->w, th + icon_->h);
    } else {
        set_size(tw, th);
    }
}

// Ages the text, fades it once the flight time is used up, places it and finally ends it. The
// frame's walk calls it for this mode even without a camera, so time runs on while nothing can be
// projected.
void gui_ffo_flying_text_c::update_world(double dt, const float* camera) {
    elapsed_ += dt;
    const float step = static_cast<float>(dt * 1000.0);
    // Needed to tell the step that ends the flight from later ones. With 10 left and a step of 16,
    // fly_left_ becomes -6 and only 6 is taken from the fade; the next step takes its full 16.
    const float fly_before = fly_left_;
    fly_left_ -= step;
    if (fly_left_ <= 0.0f) {
        // Only the time past the end of the flight fades: the frame that
        // ends the flight does not count twice.
        fade_left_ -= fly_before > 0.0f ? -fly_left_ : step;
        // A fade of no length ends without an alpha step.
        if (fade_left_ >= 0.0f && fade_total_ > 0.0f) {
            // Falls linearly from 255: 250 of 500 left gives 127.5, rounded to 128.
            const auto alpha = static_cast<std::int32_t>(std::nearbyint(fade_left_ / fade_total_ * 255.0f));
            if (text_picture_ != nullptr) text_picture_->FrameActivator_c::set_alpha(alpha);
            if (background_ != nullptr) background_->FrameActivator_c::set_alpha(alpha);
            if (kind() == FFO_FLYING_TREASURE) icon_->FrameActivator_c::set_alpha(alpha);
        }
    }
    place(camera, dt);
    // Must stay last: the object may be gone after this call, so nothing may touch its members
    // afterwards.
    if (fade_left_ <= 0.0f) destroy();
}

// Moves the pictures directly instead of recording a placement, because the anchor or the scale
// changes from step to step anyway. The anchor is raised after projecting, so a climb shows in the
// next step.
void gui_ffo_flying_text_c::place(const float* camera, double dt) {
    float sx = 0.0f, sy = 0.0f;
    const projection_e where = project(camera, sx, sy);
    if (where == projection_e::none) return;
    const bool crit = kind() == FFO_FLYING_CRIT || kind() == FFO_FLYING_MISS;
    if (where == projection_e::hidden) {
        move_to(-w, -h);
        if (kind() == FFO_FLYING_TREASURE) {
            gui_ffo_impl::move(text_picture_, -w + icon_->w, -h + icon_offset_y_);
            icon_->move_to(-w, -h);
        } else {
            gui_ffo_impl::move(text_picture_, -w, -h);
            if (crit) background_->move_to(-w, -h);
        }
        // Leaves before the climb: behind the camera the anchor stands still while the time in
        // update_world goes on.
        return;
    }
    const float px = sx - w * 0.5f + offset_x_, py = sy - h * 0.5f + offset_y_;
    if (!crit) {
        // speed_ counts for a thirtieth of a second: at 0.1 the anchor rises 3 units in one
        // second, whatever the step length.
        set_anchor_height(world_position()[1] + static_cast<float>(speed_ * dt * 30.0));
        move_to(px, py);
        if (kind() == FFO_FLYING_TREASURE) {
            icon_->move_to(px, py);
            gui_ffo_impl::move(text_picture_, px + icon_->w, py + icon_offset_y_);
        } else {
            gui_ffo_impl::move(text_picture_, px, py);
        }
        return;
    }
    // Text and background are each centred on the same point by their own unscaled size.
    float bx = px - back_w_ * 0.5f, by = py - back_h_ * 0.5f;
    float ox = px - text_w_ * 0.5f, oy = py - text_h_ * 0.5f;
    move_to(ox, oy);
    float a = 0.0f, s = 0.0f;
    const gui_module_c* module = gui_module_c::instance();
    // While the module's track has a value for this age it sets the scale and the height above the
    // start. Otherwise the anchor climbs from where it is and the last scale stays.
    if (module != nullptr && module->crit_damage_track.sample(elapsed_, a, s)) {
        scale_ = s;
        set_anchor_height(start_position_[1] + a);
    } else {
        set_anchor_height(world_position()[1] + static_cast<float>(speed_ * dt * 30.0));
    }
    // Scaled about their centres.
    const float sw = text_w_ * scale_, sh = text_h_ * scale_, bw = back_w_ * scale_, bh = back_h_ * scale_;
    // A text 100 wide at scale 1.5 becomes 150, so its left edge moves by -25 and the centre stays
    // in place.
    ox += (text_w_ - sw) * 0.5f;
    oy += (text_h_ - sh) * 0.5f;
    bx += (back_w_ - bw) * 0.5f;
    by += (back_h_ - bh) * 0.5f;
    background_->set_size(bw, bh);
    background_->move_to(bx, by);
    if (text_picture_ != nullptr) {
        text_picture_->set_size(sw, sh);
        text_picture_->move_to(ox, oy);
    }
}

// No pending move to carry out here, since place has already moved the pictures. The background
// comes first, to lie beneath the text.
void gui_ffo_flying_text_c::update(double dt) {
    using gui_ffo_impl::draw;
    draw(background_, dt);
    draw(text_picture_, dt);
    if (kind() == FFO_FLYING_TREASURE) draw(icon_, dt);
}

// ---- gui_frame_c ------------------------------------------------------------------------

void gui_frame_c::add_named_ffo(servlib::hook_s& hook, std::int32_t type, const char16_t* name,
                                const servlib::block_par_c* config) {
    // Remembered so that an object made now can be told from one the hook already referred to.
    servlib::hook_target_c* before = hook.target;
    gui_floating_frameobject_c::create_hooked(hook, static_cast<ffo_type_e>(type), this, config);
    // Kinds that make nothing leave the hook on its old target (or none).
    if (hook.target == nullptr || hook.target == before) return;
    auto* object = static_cast<gui_floating_frameobject_c*>(hook.target);
    char narrow[gui_frameobject_c::kNameLimit + 1];
    // Cut to the name limit with room for the terminator; a null name gives an empty one.
    std::uint32_t n = 0;
    if (name != nullptr)
        for (; n < gui_frameobject_c::kNameLimit && name[n] != u'\0'; ++n)
            narrow[n] = name[n] < 0x80 ? static_cast<char>(name[n]) : '?';
    narrow[n] = '\0';
    object->set_name(narrow);
    // The constructor already gave the object a slot, but the frame's walk skips objects the frame
    // does not hold, so linking it here is what brings it to life.
    add_object(object, false);
    refresh_object_order();
}

// Returns false only when the kind makes no object. The position is optional, as in create.
bool gui_frame_c::add_ffo(std::int32_t type, const char16_t* text, const servlib::block_par_c* config,
                          const float position[4]) {
    gui_floating_frameobject_c* object =
        gui_floating_frameobject_c::create(text, static_cast<ffo_type_e>(type), this, config, position);
    if (object == nullptr) return false;
    add_object(object, false);
    refresh_object_order();
    return true;
}

// Closes the gaps by moving the remaining slots down in their order. With A, a gap and C, C moves
// from 2 to 1 and two slots remain. Must not run during a walk, whose slot pointer and indices
// would no longer fit.
void gui_frame_c::compact_floating() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < floating_.size(); ++i)
        if (gui_floating_frameobject_c* f = floating_[i].object) {
            // Every survivor's index is renewed, because place_record and the anchor packing go by
            // it.
            f->listed_at_ = kept;
            if (kept != i) {
                floating_[kept] = floating_[i];
                // Slot and packed anchor have to move together, or the batch would project another
                // object's point.
                pack_floating_anchor(kept, f->world_position_);
            }
            ++kept;
        }
    floating_.resize(kept);
    // Rounded up to whole blocks: 5 slots need 2.
    floating_anchors_.resize((kept + 3) / 4);
    floating_gaps_ = false;
}

// Index 6 goes to block 1, lane 2. The blocks grow on demand, and the anchor's fourth value is not
// packed because the projection takes it as 1.
void gui_frame_c::pack_floating_anchor(std::size_t at, const float anchor[4]) {
    if (floating_anchors_.size() <= at / 4) floating_anchors_.resize(at / 4 + 1);
    gui_ffo_anchor_block_s& block = floating_anchors_[at / 4];
    block.x[at % 4] = anchor[0];
    block.y[at % 4] = anchor[1];
    block.z[at % 4] = anchor[2];
}

void gui_frame_c::update_gui_objects(double dt, const float* camera) {
    using projection_e = gui_floating_frameobject_c::projection_e;
    // Under the camera and on the screen of the last step, objects that only
    // place themselves and have not moved are where they belong.
    const std::int32_t screen[2] = {gui_virtual_width(), gui_virtual_height()};
    // A bitwise comparison: a difference that means nothing, such as a zero of the other sign,
    // costs one more placement and no more. The screen size counts too, since the points are
    // scaled by it.
    const bool same_view = camera != nullptr && floating_view_known_ &&
                           std::memcmp(floating_camera_, camera, sizeof floating_camera_) == 0 &&
                           screen[0] == floating_screen_[0] && screen[1] == floating_screen_[1];
    if (camera != nullptr && !same_view) {
        // Stored before the walk, so a nested step under the same camera already finds its view
        // unchanged.
        std::memcpy(floating_camera_, camera, sizeof floating_camera_);
        floating_screen_[0] = screen[0];
        floating_screen_[1] = screen[1];
        floating_view_known_ = true;
    }
    // The matrices, kept in registers (the slots cannot alias them).
    const gui_ffo_impl::ffo_camera_s matrices(camera != nullptr ? camera : floating_camera_);
    const float vw = static_cast<float>(screen[0]), vh = static_cast<float>(screen[1]);
    // Objects made during the step wait for the next one; objects deleted
    // during it (a flying text ends itself) leave a gap behind. The list may
    // grow during an object's own step: the walk looks it up again after one.
    const std::size_t count = floating_.size();
    // A camera that moved: every anchor is projected first, four at a time
    // straight down the packed anchors (not in a step an object's step runs:
    // the points are the outer step's).
    const bool batched = camera != nullptr && !same_view && floating_steps_ == 0;
    if (batched) {
        // Five objects take two blocks, hence room for eight points; the three spare ones are
        // never looked at.
        const std::size_t blocks = (count + 3) / 4;
        if (floating_points_.size() < blocks * 4) {
            floating_points_.resize(blocks * 4);
            floating_hidden_.resize(blocks * 4);
        }
        gui_ffo_impl::project_blocks(floating_anchors_.data(), blocks, matrices, vw, vh, floating_points_.data(),
                                     floating_hidden_.data());
    }
    // While this is above 0, delist leaves gaps instead of compacting, and set_world_position
    // flags slots whose projected point has become outdated.
    ++floating_steps_;
    // One walk, made twice: for a step that projected every anchor (the
    // camera moved: every object that only places itself is placed) and for
    // any other.
    const auto walk = [&](auto batched_step) {
        constexpr bool kBatched = decltype(batched_step)::value;
        // These pointers last through the walk, because nested steps never batch and so do not
        // resize the arrays.
        const std::array<float, 2>* points = floating_points_.data();
        const std::int32_t* hidden = floating_hidden_.data();
        gui_ffo_place_s* slot = floating_.data();
        for (std::size_t i = 0; i < count; ++i, ++slot) {
            gui_ffo_place_s& p = *slot;
            gui_floating_frameobject_c* f = p.object;
            // Skips gaps, and listed objects that the frame does not hold.
            if (f == nullptr || !holds(f)) continue;
            if (p.mode == gui_floating_frameobject_c::PLACE_UPDATE_WORLD) {
                // The object may end itself in this call, so neither f nor p is used afterwards.
                f->update_world(dt, camera);
                // It may have made objects, and the list moved (the points
                // are only made before the walk).
                slot = floating_.data() + i;
                continue;
            }
            // The kinds that only place themselves: nothing to do without a
            // camera, nor when the last placement holds for this view,
            // anchor and size. Each anchor is projected at its object's
            // turn, so one an earlier object moved is projected where it is
            // now.
            if constexpr (!kBatched)
                if (camera == nullptr || (same_view && p.current && p.key[2] == f->w && p.key[3] == f->h)) continue;
            if (p.mode == gui_floating_frameobject_c::PLACE_SCREEN_CAPTION) {
                gui_ffo_impl::place_screen_caption(p, *f, screen[0]);
                continue;
            }
            gui_ffo_impl::ffo_pair_t at;
            projection_e where = projection_e::none;
            // The batch ran before the walk, so its point counts only if no earlier object has
            // moved this anchor since. A flag left over from an unbatched step merely costs one
            // separate projection.
            if (kBatched && !p.moved_in_step) {
                std::memcpy(&at, &points[i], sizeof at);
                where = hidden[i] != 0 ? projection_e::hidden : projection_e::visible;
            } else {
                // Only the step that projected every anchor knows which
                // moved after.
                if (kBatched) p.moved_in_step = false;
                float sx = 0.0f, sy = 0.0f;
                where = gui_ffo_impl::project_anchor(f->world_position_, matrices, vw, vh, sx, sy);
                at = gui_ffo_impl::ffo_pair_t{sx, sy};
            }
            if (p.mode == gui_floating_frameobject_c::PLACE_BAR)
                gui_ffo_impl::place_bar(p, *f, where, at);
            else
                gui_ffo_impl::place_caption(p, *f, where, at);
        }
    };
    if (batched)
        walk(std::true_type{});
    else
        walk(std::false_type{});
    // Only the outermost step compacts; a nested one would shift the slots its caller is still
    // walking.
    if (--floating_steps_ == 0 && floating_gaps_) compact_floating();
}
