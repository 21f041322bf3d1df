/*
 * Builds an atom's attach points from definition folders, works out where each point stands in the
 * world and hands that matrix to the attachments it owns. create picks the subclass from the
 * folder's name and fills the list; afterwards update, find_by_tag and find_nearest each start
 * with the virtual get_transform and let the attachments build on the result. Points hold the atom
 * by raw pointer and read its current matrices at each call, so the atom must still exist whenever
 * a transform is asked for.
 */
#include "game/atoms/attach_point.h"

#include <cmath>
#include <cstring>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/attachment.h"
#include "game/core/achtung.h"
#include "game/core/game_math.h"
#include "game/core/module_core.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace {

// Starting distance of the search in find_nearest. The comparison there is strict, so an
// attachment this far away or farther is not picked.
constexpr float kAttachPointFar = 1.0e30f;

void attach_point_identity(float m[16]) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix stored row by row.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

float distance_to_pick_ray(const float origin[3], const float direction[3], const float point[3]) {
    const float po[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    const float dd = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    // t is where the point projects onto the line, in multiples of direction, which therefore need
    // not have unit length. With origin (0,0,0), direction (2,0,0) and point (3,4,0), t is 6/4 =
    // 1.5, the remainder is (0,4,0) and the distance 4. t is not clamped, so points behind the
    // origin are measured against the line too.
    const float t = dd > 0.0f ? (po[0] * direction[0] + po[1] * direction[1] + po[2] * direction[2]) / dd : 0.0f;
    const float r[3] = {po[0] - t * direction[0], po[1] - t * direction[1], po[2] - t * direction[2]};
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

attach_point_c::~attach_point_c() = default;

std::unique_ptr<attach_point_c> attach_point_c::create(atom_c* owner, const servlib::storage_folder_c& folder) {
    const servlib::str_c& name = folder.name();
    std::unique_ptr<attach_point_c> point;
    if (name == "0") {
        // A bone point needs an animated model to follow; refusing it here
        // names the atom, where following it later could only fail.
        if (!owner->is_animated()) {
            DAchtung("Bone attach point on an atom that is not animated (see atom %s)", owner->name().c_str());
            return nullptr;
        }
        std::int32_t slot = folder.get_int("slot", 0);
        // Out-of-range slots are pulled to the nearest end: -1 becomes 0 and 12 becomes 8.
        slot = slot < 0 ? 0 : (slot > 8 ? 8 : slot);
        point = std::make_unique<attach_point_bone_c>(owner, slot);
    } else if (name == "1") {
        auto atom_point = std::make_unique<attach_point_atom_c>(owner);
        const servlib::wstr_c coord = folder.get_wstr("coord");
        float m[16];
        // A missing or unreadable text keeps the identity set by the constructor, which puts the
        // point exactly on the atom.
        if (coord.length() != 0 && parse_transform_text(coord.c_str(), m)) atom_point->set_local(m);
        point = std::move(atom_point);
    } else {
        DAchtung("Unknown type of attach point: %s (see atom %s)", name.c_str(), owner->name().c_str());
        return nullptr;
    }
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder) continue;
        // The raw result is owned at once, so an attachment that fails validate is deleted at the
        // end of this pass. A null result is skipped without a report.
        std::unique_ptr<attachment_base_c> made(
            attachment_base_c::create(*static_cast<const servlib::storage_folder_c*>(item)));
        if (made != nullptr && made->validate()) point->attachments_.push_back(std::move(made));
    }
    if (point->attachments_.empty()) return nullptr;
    return point;
}

void attach_point_c::update(const attachment_context_s& context) {
    float m[16];
    get_transform(m, nullptr);
    for (const auto& a : attachments_) a->update(m, context);
}

void attach_point_c::release_all() {
    for (const auto& a : attachments_) a->release(true);
}

void attach_point_c::reset_all(bool force) {
    for (const auto& a : attachments_)
        if (force || (a->flags & ATTACH_RESTART) != 0) a->reset();
}

bool attach_point_c::find_by_tag(const servlib::str_c& tag, float out[16], float box_height, const float* base) {
    float m[16];
    get_transform(m, base);
    for (const auto& a : attachments_) {
        if (!(a->tag() == tag)) continue;
        // out is written only on a match; the first attachment in definition order wins when
        // several share the tag.
        a->compose_world(m, box_height, out);
        return true;
    }
    return false;
}

void attach_point_c::find_nearest(servlib::str_c& tag, float& distance, float box_height) {
    float m[16];
    get_transform(m, nullptr);
    const core_ray_s ray = g_core != nullptr ? g_core->pick_ray : core_ray_s{};
    tag = servlib::str_c();
    distance = kAttachPointFar;
    for (const auto& a : attachments_) {
        if (a->tag().length() == 0) continue;
        float w[16];
        a->compose_world(m, box_height, w);
        // The fourth row of w is the attachment's final position, so its own offset, jitter and
        // box lift all count in the distance.
        const float d = distance_to_pick_ray(ray.origin, ray.direction, w + 12);
        // Strictly less, so the earlier of two equally near attachments is kept.
        if (d < distance) {
            distance = d;
            tag = a->tag();
        }
    }
}

attach_point_atom_c::attach_point_atom_c(atom_c* owner) : attach_point_c(owner) { attach_point_identity(local_); }

void attach_point_atom_c::set_local(const float m[16]) { std::memcpy(local_, m, sizeof local_); }

void attach_point_atom_c::get_transform(float out[16], const float* base) {
    const float* b = base != nullptr ? base : owner()->get_matrix();
    platform::D3DXMATRIX l;
    platform::D3DXMATRIX bm;
    platform::D3DXMATRIX r;
    std::memcpy(l.f, local_, sizeof l.f);
    std::memcpy(bm.f, b, sizeof bm.f);
    // The local matrix comes first, so its offset is turned and scaled along with the base instead
    // of being added in world axes.
    platform::D3DXMatrixMultiply(&r, &l, &bm);
    std::memcpy(out, r.f, sizeof r.f);
}

void attach_point_bone_c::get_transform(float out[16], const float*) {
    atom_c* atom = owner();
    // Locators depend on the palette, so a stale one is rebuilt before reading. Clearing the bit
    // on the atom lets its other bone points reuse the result until the bit is set again.
    if ((atom->flags & ATOM_PALETTE_STALE) != 0) {
        atom->update_palette();
        atom->flags &= ~ATOM_PALETTE_STALE;
    }
    const float* locator = atom->get_locator_matrix(slot_);
    std::memcpy(out, locator != nullptr ? locator : atom->get_matrix(), sizeof(float) * 16);
}
