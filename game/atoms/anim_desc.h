// Animation descriptions: the "animations" folder of an atom's definition
// maps animation names to short texts, and each text becomes one of these
// objects (cached by the core per atom and animation, game/core's
// get_anim_desc). A description makes playable instances with the right
// frame range and rate, tells its length and hands out its frame events.
//
// Texts, split at '/':
//   "file.bsa/opt/opt..."        single: one animation file
//   "/mo/opt..."                 model only: a frame counter, no file
//   "/fwd:w:A:w:B..."            random choice among the atom's other
//                                descriptions by weight
//   "/t:min:max:A:min:max:B..."  sequence: each entry played a random number
//                                of times, in order, then over again
// Options: "fr:normal[:fast]" rates (frames per second, default 25 and 50),
// "r:start[:end]" frames (end -1 = to the last frame), "m:n", "clip:text",
// "twofold" (single only).
#pragma once

#include "engine/qvt/scene/animation.h"
#include "game/atoms/anim_frame_event.h"
#include "game/core/anim_description.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace servlib {
class storage_folder_c;
}

// The base of the single and model-only kinds.
class anim_description_with_events_s : public anim_description_s {
public:
    anim_description_with_events_s(const servlib::storage_folder_c& animations, const char* animation,
                                   const std::vector<std::string_view>& parts);

    bool is_empty() const override { return false; }
    float get_length(bool fast, const char* label) override;
    Animation_c* restart_animation(Animation_c* animation, bool fast, anim_create_out_s* out) override;
    // The last frame the description can play, -1 when unknown.
    virtual std::int32_t get_last_frame() = 0;

    const anim_frame_event_list_c& events() const { return events_; }
    std::int32_t start_frame() const { return start_; }
    std::int32_t end_frame() const { return end_; }
    float rate(bool fast) const { return fast ? fast_rate_ : normal_rate_; }
    std::int32_t m_value() const { return m_; }
    const servlib::str_c& clip() const { return clip_; }

protected:
    // Reset, rate, range (end below 0: the instance's last frame) and the
    // current frame at the start.
    void prepare_instance(Animation_c& animation, bool fast) const;
    // m value, events, twofold, name and clip into the out-record.
    void fill_out(anim_create_out_s* out, std::uint8_t twofold) const;

    servlib::str_c name_;
    std::int32_t m_ = 0;
    std::int32_t start_ = 0;
    std::int32_t end_ = -1;
    float normal_rate_ = 25.0f;
    float fast_rate_ = 50.0f;
    anim_frame_event_list_c events_;
    servlib::str_c clip_;
};

class anim_description_single_s final : public anim_description_with_events_s {
public:
    anim_description_single_s(const servlib::storage_folder_c& animations, const char* animation,
                              const std::vector<std::string_view>& parts);
    ~anim_description_single_s() override;

    bool is_valid() const override { return file_.length() > 0; }
    Animation_c* create_animation(bool fast, anim_create_out_s* out) override;
    std::int32_t get_last_frame() override { return last_frame_; }
    const servlib::str_c& file() const { return file_; }
    bool twofold() const { return twofold_ != 0; }

private:
    Animation_c* preloaded_ = nullptr;  // owned until the first create
    servlib::str_c file_;
    std::uint8_t twofold_ = 0;
    std::int32_t last_frame_ = -1;
};

class anim_description_model_only_s final : public anim_description_with_events_s {
public:
    // A frame counter standing in for a skeleton animation: no bones, never
    // ends.
    class model_only_animation_c final : public Animation_c {
    public:
        model_only_animation_c(std::int32_t first, std::int32_t last);
        bool Advance(double dt) override;
        BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
        std::int32_t GetFrameCount() override { return end_ + 1; }
        std::int32_t GetBoneCount() override { return 0; }
        const char* GetName() override { return "static_model_fake_animation"; }
        Animation_c* Clone() override;
        AnimationData_i* GetData() override { return nullptr; }
        std::int32_t GetKind() override { return 0; }

    private:
        std::int32_t start_;
        std::int32_t end_;
    };

    anim_description_model_only_s(const servlib::storage_folder_c& animations, const char* animation,
                                  const std::vector<std::string_view>& parts);

    bool is_valid() const override { return true; }
    Animation_c* create_animation(bool fast, anim_create_out_s* out) override;
    std::int32_t get_last_frame() override { return end_; }
};

struct anim_multi_entry_s {
    anim_description_s* description;  // borrowed from the core's cache
    float weight;                     // the weights sum to 1
};

class anim_description_multi_s final : public anim_description_s {
public:
    anim_description_multi_s(const char* atom, std::string_view pairs);

    bool is_valid() const override;
    bool is_empty() const override { return false; }
    float get_length(bool fast, const char* label) override;
    Animation_c* create_animation(bool fast, anim_create_out_s* out) override;
    Animation_c* restart_animation(Animation_c* animation, bool fast, anim_create_out_s* out) override;
    // A draw from the core's generator picks an entry by weight.
    std::uint32_t choose_entry() const;
    const std::vector<anim_multi_entry_s>& entries() const { return entries_; }

private:
    std::vector<anim_multi_entry_s> entries_;
};

struct anim_multi2_entry_s {
    anim_description_s* description;  // borrowed
    std::int32_t min;
    std::int32_t max;
};

class anim_description_multi2_s final : public anim_description_s {
public:
    anim_description_multi2_s(const char* atom, std::string_view triples);

    bool is_valid() const override;
    bool is_empty() const override { return false; }
    float get_length(bool, const char*) override { return -1.0f; }
    Animation_c* create_animation(bool fast, anim_create_out_s* out) override;
    Animation_c* restart_animation(Animation_c* animation, bool fast, anim_create_out_s* out) override;
    // One step of the caller's state word (entry index in the high half, the
    // plays left in the low half, 0xFFFFFFFF not started); the entry to play
    // goes to index. True when the same entry plays again.
    bool step_sequence(std::uint32_t& index, std::uint32_t& state) const;
    const std::vector<anim_multi2_entry_s>& entries() const { return entries_; }

private:
    std::vector<anim_multi2_entry_s> entries_;
};

// The description of a text (never null: the empty description when
// nothing fits). The core calls it through its factory hook only.
anim_description_s* create_anim_description(const char* atom, const servlib::storage_folder_c& animations,
                                             const char* animation, const char* text);

// Installs create_anim_description as the core's factory hook.
void anim_desc_install();
