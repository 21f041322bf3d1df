// Attach points: the places on an atom where its attachments (attachment.h)
// hang. An atom point sits at a fixed local transform relative to the atom;
// a bone point follows a numbered locator (0..8) of the atom's current
// animated model. The atom owns its points in definition order; each point
// owns the attachments read from its folder, in order.
//
// A definition's "attachments" folder holds one folder per point, named "0"
// (bone point, key "slot") or "1" (atom point, key "coord": x/y/z/yaw/
// pitch/roll/scale or yaw/pitch/roll/scale); each child folder of a point is
// one attachment, named by its kind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class atom_c;
class attachment_base_c;
struct attachment_context_s;

class attach_point_c {
public:
    explicit attach_point_c(atom_c* owner) : owner_(owner) {}
    virtual ~attach_point_c();
    attach_point_c(const attach_point_c&) = delete;
    attach_point_c& operator=(const attach_point_c&) = delete;

    // One point folder; null for an unknown kind (reported, naming the folder
    // and the atom), for a bone point on an atom that is not animated
    // (reported) and for a point left without attachments.
    static std::unique_ptr<attach_point_c> create(atom_c* owner, const servlib::storage_folder_c& folder);

    // The point's world matrix; base null means the atom's world matrix.
    virtual void get_transform(float out[16], const float* base) = 0;
    // 0 bone point, 1 atom point.
    virtual int kind() const = 0;

    // Hands the point's matrix and the context on to every attachment.
    void update(const attachment_context_s& context);
    void release_all();
    // Resets the attachments with "restart", or all of them when forced.
    void reset_all(bool force);
    // The composed world matrix of the first attachment with that tag (case
    // sensitive); false when none has it.
    bool find_by_tag(const servlib::str_c& tag, float out[16], float box_height, const float* base);
    // The tagged attachment nearest to the core's cursor pick ray: its tag
    // (empty when no attachment has one) and distance (1.0e30 then).
    void find_nearest(servlib::str_c& tag, float& distance, float box_height);

    atom_c* owner() const { return owner_; }
    std::uint32_t attachment_count() const { return static_cast<std::uint32_t>(attachments_.size()); }
    attachment_base_c* attachment(std::uint32_t index) const { return attachments_[index].get(); }

private:
    atom_c* owner_;
    std::vector<std::unique_ptr<attachment_base_c>> attachments_;
};

class attach_point_atom_c final : public attach_point_c {
public:
    explicit attach_point_atom_c(atom_c* owner);
    void get_transform(float out[16], const float* base) override;
    int kind() const override { return 1; }
    const float* local() const { return local_; }
    void set_local(const float m[16]);

private:
    float local_[16];
};

class attach_point_bone_c final : public attach_point_c {
public:
    attach_point_bone_c(atom_c* owner, std::int32_t slot) : attach_point_c(owner), slot_(slot) {}
    // The locator's world matrix (the model's palette brought up to date
    // first when its animation advanced); the atom's when the model lacks
    // the locator. The base is ignored.
    void get_transform(float out[16], const float* base) override;
    int kind() const override { return 0; }
    std::int32_t slot() const { return slot_; }

private:
    std::int32_t slot_;
};

// Distance of p from the line through o along d, in all three coordinates
// (a zero direction: the distance to o). The core's point_line_distance is
// the flat (x, y) form.
float distance_to_pick_ray(const float origin[3], const float direction[3], const float point[3]);
