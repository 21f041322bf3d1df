// The flip-book control: reading its block, advancing the images, and the
// plain and additive draws.
#include "engine/gui/gui_animation.h"

#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <string>

namespace {

// The key's integer: absent gives `absent`, a value that does not parse 0.
std::int32_t read_int(const servlib::block_par_c& block, const char16_t* key, std::int32_t absent, bool& present) {
    const servlib::bp_str_t* value = block.get_par(key);
    present = value != nullptr;
    if (value == nullptr) return absent;
    std::int32_t n = 0;
    // A key whose text is not a number still counts as present, so an unreadable "fps" takes the
    // rate-0 path, not the default of 15.
    if (!servlib::wstr_to_int(value->c_str(), n)) return 0;
    return n;
}

// Null gives an empty name; each code unit outside ASCII becomes one '?', so a surrogate pair
// gives two.
std::string narrow_name(const servlib::bp_str_t* value) {
    std::string out;
    if (value == nullptr) return out;
    for (std::uint32_t i = 0; i < value->length(); ++i) {
        const char16_t c = value->c_str()[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

gui_animation_c::gui_animation_c(const servlib::block_par_c* params, float px, float py, gui_frame_c* owner)
    : gui_frameobject_c(0) {
    gui_flags |= GUI_FRIGID;
    set_owner_frame(owner);
    set_position(px, py);
    std::int32_t pictures = 0;
    std::string base;
    if (params != nullptr) {
        bool present = false;
        const std::int32_t fps = read_int(*params, u"fps", 15, present);
        // No division by 0: a rate of 0 (or no number) keeps the first image.
        if (!present)
            frame_time = 1.0f / 15.0f;
        else
            frame_time = fps == 0 ? std::numeric_limits<float>::infinity() : 1.0f / static_cast<float>(fps);
        frame_count = read_int(*params, u"frames", 0, present);
        pictures = frame_count;
        // This is the total with the ordinary images included, not an extra count: "frames" 8 and
        // "frames_with_rare" 12 load images 0 to 11, of which 0 to 7 make the ordinary pass.
        const std::int32_t with_rare = read_int(*params, u"frames_with_rare", 0, present);
        if (present) {
            pictures = with_rare;
            anim_flags |= ANIM_RARE;
        }
        base = narrow_name(params->get_par(u"name"));
        if (read_int(*params, u"loop", 0, present) == 1) anim_flags |= ANIM_LOOP;
        if (read_int(*params, u"draw_filter_add", 0, present) == 1) anim_flags |= ANIM_ADDITIVE;
    }
    for (std::int32_t i = 0; i < pictures; ++i) {
        auto* picture = new gui_picture_c(false);  // owned by pictures_
        // Numbers below 10 are padded to two digits: a base of "fire" gives "fire00.png",
        // "fire09.png", then "fire10.png".
        const std::string file = base + (i < 10 ? "0" : "") + std::to_string(i) + ".png";
        picture->SetTextureByName(file.c_str(), true, false);
        picture->set_position(px, py);
        picture->set_owner_frame(owner);
        picture->gui_flags |= GUI_FRIGID;
        // The natural size is read only after the texture has been set by name above.
        picture->size_to(static_cast<float>(picture->natural_width()), static_cast<float>(picture->natural_height()));
        pictures_.push(picture);
    }
    timer = frame_time;
    last = frame_count - 1;
    current = 0;
    rare_countdown = random_count();
}

gui_animation_c::~gui_animation_c() { pictures_.clear_owned(); }

// Passes until the next rare one. The integer division gives 3 to 6 for r from 0 up to just below
// max_value, and 7 only when r equals it.
std::int32_t gui_animation_c::random_count() {
    const std::int32_t r = servlib::crt_random().next();
    return r * 4 / servlib::crt_random_c::max_value + 3;
}

void gui_animation_c::size_to(float width, float height) {
    set_size(width, height);
    for (std::uint32_t i = 0; i < pictures_.count(); ++i) pictures_.data()[i]->size_to(width, height);
}

// Steps at most one image per call, however large dt is; time beyond the due moment is not carried
// over. An infinite frame_time leaves the timer infinite, so the image never advances.
void gui_animation_c::takt(float dt, std::int32_t) {
    if ((anim_flags & ANIM_PLAYING) == 0) return;
    timer -= dt;
    if (timer <= 0.0f) {
        ++current;
        timer = frame_time;
    }
    if (current < last) return;
    // Only the end of a pass counts down. With 8 ordinary images of 12, last moves from 7 to 11
    // and current runs on from 7. The new count is at least 3, so the end of the rare run cannot
    // start another one.
    if ((anim_flags & ANIM_RARE) != 0 && --rare_countdown == 0) {
        // The pass runs on into the rare images.
        rare_countdown = random_count();
        last = static_cast<std::int32_t>(pictures_.count()) - 1;
        return;
    }
    // Brings back the ordinary end after a rare run; without ANIM_LOOP the last ordinary image
    // stays up.
    last = frame_count - 1;
    current = (anim_flags & ANIM_LOOP) != 0 ? 0 : frame_count - 1;
}

void gui_animation_c::update(double dt) {
    if ((anim_flags & ANIM_PLAYING) == 0) return;
    // An index outside the pictures is reported by the array and draws nothing.
    gui_picture_c* picture = pictures_.get(static_cast<std::uint32_t>(current));
    if (picture == nullptr) return;
    if ((anim_flags & ANIM_ADDITIVE) == 0) {
        picture->update(dt);
        return;
    }
    draw_additive(*picture);
}

// Draws the pieces itself instead of calling the picture's update, to choose its own blend; place
// and size come from the picture, the colour from the animation.
void gui_animation_c::draw_additive(gui_picture_c& picture) {
    using namespace platform;
    gui_picture_piece_list_c* pieces = picture.pieces();
    // Leaves before gui_begin_draw, so a begun draw always reaches DrawEndScene.
    if (pieces == nullptr || pieces->count() == 0) return;
    gui_begin_draw();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const std::uint32_t colour = this->colour();
    const float X = picture.x, Y = picture.y, W = picture.w, H = picture.h;
    for (std::int32_t i = 0; i < pieces->count(); ++i) {
        gui_picture_piece_s& p = *pieces->at(i);
        // Held until the quad is drawn and the texture unbound; the texture is looked up only
        // after this.
        p.acquire();
        RenderTextureObject_c* texture = p.texture != nullptr ? p.texture->get_texture() : nullptr;
        float tw = static_cast<float>(p.texture != nullptr ? p.texture->tex_width() : p.texture_size[0]);
        float th = static_cast<float>(p.texture != nullptr ? p.texture->tex_height() : p.texture_size[1]);
        // Keeps the divisions below from dividing by zero.
        if (tw <= 0.0f) tw = 1.0f;
        if (th <= 0.0f) th = 1.0f;
        const float sx = static_cast<float>(p.in_tex_pos[0]), sy = static_cast<float>(p.in_tex_pos[1]);
        const float sw = static_cast<float>(p.in_tex_size[0]), sh = static_cast<float>(p.in_tex_size[1]);
        // Insets the edges by half a texel, so sampling stays within the piece: a 64-texel piece
        // at 0 in a 64-texel texture runs from 1/128 to 127/128.
        const float ua = sx / tw + 1.0f / (2.0f * tw), ub = (sx + sw) / tw - 1.0f / (2.0f * tw);
        const float va = sy / th + 1.0f / (2.0f * th), vb = (sy + sh) / th - 1.0f / (2.0f * th);
        // Direct3D 9 puts pixel centres on whole coordinates, hence the half-pixel shift: X 100
        // and W 64 with a full-width piece span 99.5 to 163.5.
        const float x0 = X - 0.5f + p.geom_pos[0] * W, x1 = X - 0.5f + (p.geom_pos[0] + p.geom_size[0]) * W;
        const float y0 = Y - 0.5f + p.geom_pos[1] * H, y1 = Y - 0.5f + (p.geom_pos[1] + p.geom_size[1]) * H;

        DrawSetTextureFilter(false);
        DrawSetCombiner(2);
        DrawSetTexture(texture);
        DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
        DrawSetTransform(D3DTS_WORLD, &identity);
        // Added to what lies below, whatever the object's own blend.
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        DrawSetBlendOp(D3DBLENDOP_ADD);
        // With both factors one, alpha does not scale the result, and a black source leaves the
        // screen unchanged.
        DrawSetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
        gui_draw_quad(colour, x0, y0, x1, y1, ua, va, ub, vb);

        // Puts back filtering and the usual alpha blend, so later draws do not inherit the
        // additive state.
        DrawSetTransform(D3DTS_WORLD, nullptr);
        DrawSetTexture(nullptr);
        DrawSetTextureFilter(true);
        DrawSetBlendOp(D3DBLENDOP_ADD);
        DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
        p.release();
    }
    DrawEndScene();
}
