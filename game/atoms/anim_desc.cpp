// Animation descriptions: the four kinds and their factory.
#include "game/atoms/anim_desc.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace anim_desc_impl {

// A decimal in the rates' form: digits and one '.', optionally negated by a
// leading '-'. False (value untouched) for any other text.
bool signed_decimal(std::string_view text, float& value) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    double parsed = 0.0;
    // With the sign taken off, a lone "-" is empty and refused, while "-12.5" is parsed as 12.5
    // and negated.
    if (text.empty() || !servlib::parse_unsigned_decimal(std::string(text).c_str(), parsed)) return false;
    value = static_cast<float>(negative ? -parsed : parsed);
    return true;
}

// The view may be a slice of a longer text without a terminating zero of its own, hence the copy
// into a string.
bool integer(std::string_view text, std::int32_t& value) {
    return servlib::str_to_int(std::string(text).c_str(), value);
}

// substr cuts the length to what is there, so a text shorter than the prefix compares unequal and
// does not throw.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Only the engine's two animation file kinds can be loaded; any other name
// is bad data, which must not stop the game.
bool animation_file_name(const servlib::str_c& file) {
    const std::size_t n = file.length();
    // Keeps the pointer to the last four characters inside the name. Those must read ".bsa" or
    // ".bca" in either case: "walk.BSA" passes and "walk.txt" does not.
    if (n < 4) return false;
    const char* ext = file.c_str() + n - 4;
    // tolower is undefined for negative values, which a plain char above 127 can be, so the cast
    // to unsigned char is needed.
    const auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return ext[0] == '.' && low(ext[1]) == 'b' && low(ext[3]) == 'a' && (low(ext[2]) == 's' || low(ext[2]) == 'c');
}

Animation_c* load_animation_file(const servlib::str_c& file) {
    if (!animation_file_name(file)) return nullptr;
    return AnimationCreateByName(file.c_str(), nullptr);
}

std::uint32_t* core_random_state() {
    static std::uint32_t detached = 0;  // no core: draws still work, from a state of their own
    return g_core != nullptr ? &g_core->random_state : &detached;
}

}  // namespace anim_desc_impl

using namespace anim_desc_impl;

// ---- with events -----------------------------------------------------------------------

anim_description_with_events_s::anim_description_with_events_s(const servlib::storage_folder_c& animations,
                                                               const char* animation,
                                                               const std::vector<std::string_view>& parts)
    : name_(animation != nullptr ? animation : "") {
    // Part 0 is no option: it holds the file name, or is empty for a model-only text. Options may
    // come in any order, and an unknown one is ignored.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (starts_with(part, "fr:")) {
            const std::vector<std::string_view> rates = anim_text_parts(part.substr(3), ':');
            // "fr:30" sets both rates to 30 and "fr:30:45" sets 30 and 45. In "fr:x:45" the first
            // is no number, so the normal rate stays and only the fast one becomes 45.
            float normal = normal_rate_;
            if (signed_decimal(rates[0], normal)) normal_rate_ = fast_rate_ = normal;
            float fast = fast_rate_;
            if (rates.size() >= 2 && signed_decimal(rates[1], fast)) fast_rate_ = fast;
        } else if (starts_with(part, "r:")) {
            const std::vector<std::string_view> frames = anim_text_parts(part.substr(2), ':');
            // "r:10" is the single frame 10, because the first number also sets the end; "r:10:40"
            // then moves the end to 40.
            std::int32_t first = start_;
            if (integer(frames[0], first)) start_ = end_ = first;
            std::int32_t last = end_;
            if (frames.size() >= 2 && integer(frames[1], last)) end_ = last;
        } else if (starts_with(part, "m:")) {
            integer(part.substr(2), m_);
        } else if (starts_with(part, "clip:")) {
            clip_ = servlib::str_c(std::string(part.substr(5)).c_str());
        }
    }
    load_anim_frame_events(animations, animation, events_);
}

// Turns frames into time by dividing by the chosen rate. At rate 30, the range 10 to 40 lasts 30 /
// 30 = 1, and a label at frame 15 is reached after 0.5, counted from frame 0 and not from the
// start of the range. The first event with the label counts; -1 means an unknown label or an
// unknown length.
float anim_description_with_events_s::get_length(bool fast, const char* label) {
    const float r = 1.0f / rate(fast);
    if (label != nullptr) {
        for (const anim_frame_event_s* event : events_.events())
            if (std::strcmp(event->label.c_str(), label) == 0) return event->time * r;
        return -1.0f;
    }
    // A negative end stands for an open range. It is looked up once and kept, so later lengths and
    // plays use the stored frame.
    if (end_ < 0) end_ = get_last_frame();
    if (end_ < 0) {
        DAchtung("Cannot calculate length of animation");
        return -1.0f;
    }
    return static_cast<float>(end_ - start_) * r;
}

// Shared by fresh and reused instances, so that both begin a play in the same condition.
void anim_description_with_events_s::prepare_instance(Animation_c& animation, bool fast) const {
    // Back to the start of a play: position, mode and lock cleared.
    animation.SetPlaybackMode(AnimPlay_Once);
    animation.locked = 0;
    animation.SetFrameRate(rate(fast));
    // An open end becomes the last frame of this instance, the count minus one. It is not stored,
    // as the method is const.
    animation.SetFrameRange(start_, end_ < 0 ? animation.GetFrameCount() - 1 : end_);
    animation.SetFrame(static_cast<float>(start_));
}

// The struct and each pointer in it are optional; a null pointer means that the caller does not
// want that value. The index is not touched here, because it belongs to the random choice and the
// sequence.
void anim_description_with_events_s::fill_out(anim_create_out_s* out, std::uint8_t twofold) const {
    if (out == nullptr) return;
    if (out->m != nullptr) *out->m = m_;
    if (out->events != nullptr) copy_frame_events(*out->events, events_);
    if (out->twofold != nullptr) *out->twofold = twofold;
    if (out->name != nullptr) *out->name = name_;
    if (out->clip != nullptr) *out->clip = clip_;
}

Animation_c* anim_description_with_events_s::restart_animation(Animation_c* animation, bool fast,
                                                                anim_create_out_s* out) {
    // There is nothing to reuse, and no new instance is made in its place.
    if (animation == nullptr) return nullptr;
    prepare_instance(*animation, fast);
    if (out != nullptr) {
        // A restart reports -1 here and leaves events, twofold and clip as they are, so the caller
        // still holds what the creation filled in.
        if (out->m != nullptr) *out->m = -1;
        if (out->name != nullptr) *out->name = name_;
    }
    return animation;
}

// ---- single ----------------------------------------------------------------------------

anim_description_single_s::anim_description_single_s(const servlib::storage_folder_c& animations,
                                                     const char* animation,
                                                     const std::vector<std::string_view>& parts)
    : anim_description_with_events_s(animations, animation, parts), file_(std::string(parts[0]).c_str()) {
    // The first instance is made now, so the first play needs no load.
    preloaded_ = load_animation_file(file_);
    // Taken now because the preloaded instance is given away by the first create_animation; -1
    // records that no file could be loaded.
    last_frame_ = preloaded_ != nullptr ? preloaded_->GetFrameCount() - 1 : -1;
    // Needs the exact word, unlike the prefixed options the base constructor reads, which passes
    // over this one.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i] == "twofold") twofold_ = 1;
}

anim_description_single_s::~anim_description_single_s() {
    // Only an instance that was not handed out is still held here; after the first successful
    // create_animation the pointer is null and the instance is the caller's.
    if (preloaded_ != nullptr) preloaded_->Release();
}

Animation_c* anim_description_single_s::create_animation(bool fast, anim_create_out_s* out) {
    // The exchange gives the preloaded instance away exactly once. Later calls load their own, so
    // two plays do not share its frame and rate.
    Animation_c* animation = std::exchange(preloaded_, nullptr);
    if (animation == nullptr) animation = load_animation_file(file_);
    // Returns before fill_out, so the caller's values stay unchanged on failure.
    if (animation == nullptr) {
        Warning("animation file not found: %s", file_.c_str());
        return nullptr;
    }
    prepare_instance(*animation, fast);
    fill_out(out, twofold_);
    return animation;
}

// ---- model only ------------------------------------------------------------------------

anim_description_model_only_s::model_only_animation_c::model_only_animation_c(std::int32_t first,
                                                                              std::int32_t last)
    : start_(first), end_(last) {
    firstFrame = first;
    lastFrame = last;
    frame = static_cast<float>(first);
}

bool anim_description_model_only_s::model_only_animation_c::Advance(double dt) {
    // At frame 10 and rate 30, half a second leads to frame 25. The last frame is not checked, so
    // the counter runs on past it.
    frame += static_cast<float>(frameRate * dt);
    return true;  // a frame counter never ends
}

BoneTransform_t* anim_description_model_only_s::model_only_animation_c::GetTransform(BoneTransform_t* out,
                                                                                   std::int32_t) {
    return out;  // no bones: the pose is empty
}

Animation_c* anim_description_model_only_s::model_only_animation_c::Clone() {
    // The constructor places the copy at the first frame, so the playback state has to be carried
    // over afterwards.
    auto* copy = new model_only_animation_c(start_, end_);
    CopyPlaybackTo(copy);
    return copy;
}

anim_description_model_only_s::anim_description_model_only_s(const servlib::storage_folder_c& animations,
                                                             const char* animation,
                                                             const std::vector<std::string_view>& parts)
    : anim_description_with_events_s(animations, animation, parts) {
    // There is no file whose frame count could close an open range, so a fixed end is used unless
    // an "r:" option gave one.
    if (end_ < 0) end_ = 25;
}

Animation_c* anim_description_model_only_s::create_animation(bool fast, anim_create_out_s* out) {
    // The constructor already sets range and first frame, which leaves only the rate to set.
    auto* animation = new model_only_animation_c(start_, end_);
    animation->SetFrameRate(rate(fast));
    fill_out(out, 0);
    return animation;
}

// ---- random choice ---------------------------------------------------------------------

anim_description_multi_s::anim_description_multi_s(const char* atom, std::string_view pairs) {
    const std::vector<std::string_view> items = anim_text_parts(pairs, ':');
    // Sums the weights of the entries that were found, so a missing animation's share goes to the
    // others. "3:walk:1:run" totals 4 and gives 0.75 and 0.25; if run is missing, walk gets the
    // whole 1. A last weight without a name is ignored.
    float total = 0.0f;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        float weight = 0.0f;
        if (!signed_decimal(items[i], weight)) weight = 0.0f;  // not a number: no weight
        const std::string name(items[i + 1]);
        anim_description_s* found = g_core != nullptr ? g_core->get_anim_desc(atom, name.c_str()) : nullptr;
        if (found == nullptr) {
            DAchtung("Animation [%s] not found in atom [%s]", name.c_str(), atom != nullptr ? atom : "");
            continue;
        }
        entries_.push_back({found, weight});
        total += weight;
    }
    // Weights summing to zero (or less) leave every entry the same chance.
    for (anim_multi_entry_s& entry : entries_)
        entry.weight = total > 0.0f ? entry.weight * (1.0f / total) : 1.0f / static_cast<float>(entries_.size());
}

// True for an empty list as well, but the factory replaces a choice without entries by an empty
// description.
bool anim_description_multi_s::is_valid() const {
    return std::all_of(entries_.begin(), entries_.end(),
                       [](const anim_multi_entry_s& e) { return e.description->is_valid(); });
}

// The first entry stands for the whole choice, since the entry for a play is drawn only when that
// play starts.
float anim_description_multi_s::get_length(bool fast, const char* label) {
    return entries_.empty() ? -1.0f : entries_[0].description->get_length(fast, label);
}

std::uint32_t anim_description_multi_s::choose_entry() const {
    const float u = servlib::rand_range_f(core_random_state(), 0.0f, 1.0f);
    float sum = 0.0f;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (sum <= u && u <= sum + entries_[i].weight) return static_cast<std::uint32_t>(i);
        sum += entries_[i].weight;
    }
    // Rounding can leave the weights' sum slightly below 1, and a draw above it would match no
    // entry; the last one takes it.
    return static_cast<std::uint32_t>(entries_.size() - 1);
}

Animation_c* anim_description_multi_s::create_animation(bool fast, anim_create_out_s* out) {
    if (entries_.empty()) return nullptr;
    const std::uint32_t chosen = choose_entry();
    // Remembered in the caller's word so that restart_animation can tell whether its new draw
    // repeats this entry.
    if (out != nullptr && out->index != nullptr) *out->index = chosen;
    return entries_[chosen].description->create_animation(fast, out);
}

// Draws again on each restart. The given instance is reused only when the draw repeats the
// remembered entry; otherwise a new one is created, so the caller must take the returned pointer
// and still has the old instance to deal with.
Animation_c* anim_description_multi_s::restart_animation(Animation_c* animation, bool fast, anim_create_out_s* out) {
    if (entries_.empty()) return nullptr;
    const std::uint32_t chosen = choose_entry();
    if (out != nullptr && out->index != nullptr && *out->index == chosen) {
        // The nested description gets an index word of its own, or it could overwrite the choice
        // remembered here. All ones also tells a nested sequence to start over.
        std::uint32_t scratch = 0xFFFFFFFFu;
        anim_create_out_s inner = *out;
        inner.index = &scratch;
        return entries_[chosen].description->restart_animation(animation, fast, &inner);
    }
    if (out != nullptr && out->index != nullptr) *out->index = chosen;
    return entries_[chosen].description->create_animation(fast, out);
}

// ---- sequence --------------------------------------------------------------------------

anim_description_multi2_s::anim_description_multi2_s(const char* atom, std::string_view triples) {
    const std::vector<std::string_view> items = anim_text_parts(triples, ':');
    // Items come as least plays, most plays, name: "2:4:idle:1:1:look" plays idle two to four
    // times and then look once. An incomplete last group is ignored.
    for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
        std::int32_t min = 1, max = 1;
        integer(items[i], min);
        integer(items[i + 1], max);
        // The plays left live in the low half of the caller's state word.
        min = std::clamp(min, 1, 65535);
        max = std::clamp(max, 1, 65535);
        // "5:2:idle" becomes exactly 5 plays. This keeps the span in step_sequence, max - min + 1,
        // at 1 or more, as its draw needs.
        if (max < min) max = min;
        const std::string name(items[i + 2]);
        anim_description_s* found = g_core != nullptr ? g_core->get_anim_desc(atom, name.c_str()) : nullptr;
        if (found != nullptr) entries_.push_back({found, min, max});
    }
}

bool anim_description_multi2_s::is_valid() const {
    return std::all_of(entries_.begin(), entries_.end(),
                       [](const anim_multi2_entry_s& e) { return e.description->is_valid(); });
}

// Advances the sequence by one play. The high 16 bits of the state hold the entry and the low 16
// the plays left, counting the current one; all ones means not started. The result is true when
// the same entry plays again, so its instance can be reused, and false when an entry begins anew.
// At least one entry must exist.
bool anim_description_multi2_s::step_sequence(std::uint32_t& index, std::uint32_t& state) const {
    const auto plays = [this](std::uint32_t entry) {
        const anim_multi2_entry_s& e = entries_[entry];
        // Both ends are included: for 2 to 4 the draw below 3 gives 0, 1 or 2, hence 2, 3 or 4
        // plays.
        const std::uint32_t drawn = static_cast<std::uint32_t>(e.min) +
                                    servlib::rand_below(core_random_state(), static_cast<std::uint64_t>(e.max - e.min + 1));
        return std::max<std::uint32_t>(drawn, 1);
    };
    const std::uint32_t current = state >> 16;
    const std::uint32_t left = state & 0xFFFFu;
    // The range check also catches a word left over from something else; the sequence then starts
    // from its first entry.
    if (state != 0xFFFFFFFFu && current < entries_.size()) {
        // Two plays of a and one of b go like this: a fresh state becomes 0x00000002 with a; then
        // 0x00000001, a again and true; then 0x00010001 with b and false; the next call finds no
        // further entry and begins with a again.
        if (left > 1) {
            state = (current << 16) | (left - 1);
            index = current;
            return true;
        }
        if (current + 1 < entries_.size()) {
            state = ((current + 1) << 16) | plays(current + 1);
            index = current + 1;
            return false;
        }
    }
    // Entry 0 has a zero high half, so the number of plays alone is the whole state. A sequence of
    // one entry also comes here after its last play and reports a new beginning.
    state = plays(0);
    index = 0;
    return false;
}

Animation_c* anim_description_multi2_s::create_animation(bool fast, anim_create_out_s* out) {
    if (entries_.empty()) return nullptr;
    std::uint32_t own_state = 0xFFFFFFFFu;  // no state given: the sequence starts over
    // Bound to the caller's word when there is one, so the step below is remembered there. A
    // caller that wants a fresh sequence has to set that word to all ones first.
    std::uint32_t& state = out != nullptr && out->index != nullptr ? *out->index : own_state;
    std::uint32_t entry = 0;
    // The result is not needed, because a creation makes a new instance either way. The call still
    // uses up one play.
    step_sequence(entry, state);
    std::uint32_t scratch = 0xFFFFFFFFu;
    // Copies the caller's pointers, so events, name and the rest reach the caller directly. Only
    // the index is replaced, as a nested choice would otherwise write over the sequence state.
    anim_create_out_s inner = out != nullptr ? *out : anim_create_out_s{};
    inner.index = &scratch;
    return entries_[entry].description->create_animation(fast, &inner);
}

Animation_c* anim_description_multi2_s::restart_animation(Animation_c* animation, bool fast,
                                                           anim_create_out_s* out) {
    if (entries_.empty()) return nullptr;
    std::uint32_t scratch = 0xFFFFFFFFu;
    anim_create_out_s inner = out != nullptr ? *out : anim_create_out_s{};
    inner.index = &scratch;
    // Without a state word nothing tells which entry was playing, so the first one is created
    // anew.
    if (out == nullptr || out->index == nullptr) return entries_[0].description->create_animation(fast, &inner);
    std::uint32_t entry = 0;
    // The instance may be reused only while its own entry goes on; the next entry needs an
    // instance made by its own description.
    if (step_sequence(entry, *out->index)) return entries_[entry].description->restart_animation(animation, fast, &inner);
    return entries_[entry].description->create_animation(fast, &inner);
}

// ---- factory ---------------------------------------------------------------------------

anim_description_s* create_anim_description(const char* atom, const servlib::storage_folder_c& animations,
                                             const char* animation, const char* text) {
    // Not null on any path: text that cannot be used yields an empty description, and the caller
    // receives a new object.
    const std::string_view whole = text != nullptr ? text : "";
    if (whole.empty()) {
        Warning("wrong anim description: %s", whole.data());
        return new anim_description_empty_s();
    }
    const std::vector<std::string_view> parts = anim_text_parts(whole, '/');
    // A text that begins with a file name, such as "walk.bsa/fr:30", is a single animation. One
    // that begins with '/' names its kind in the next part, as in "/fwd:3:walk:1:run".
    if (!parts[0].empty()) return new anim_description_single_s(animations, animation, parts);
    const std::string_view kind = parts.size() >= 2 ? parts[1] : std::string_view();
    if (starts_with(kind, "fwd")) {
        // Skips "fwd" and the colon after it. The size test keeps substr within the text when
        // nothing follows the word.
        auto multi = std::make_unique<anim_description_multi_s>(atom, kind.size() > 4 ? kind.substr(4) : "");
        if (multi->entries().empty()) return new anim_description_empty_s();
        return multi.release();
    }
    if (starts_with(kind, "mo")) {
        // Options are read from part 1 on, so "mo" itself sets nothing.
        return new anim_description_model_only_s(animations, animation, parts);
    }
    if (starts_with(kind, "t")) {
        // Skips "t" and its colon, so "/t:2:4:idle" hands on "2:4:idle". The prefix is a single
        // letter, so any other kind beginning with t ends up here too.
        auto sequence = std::make_unique<anim_description_multi2_s>(atom, kind.size() > 2 ? kind.substr(2) : "");
        if (sequence->entries().empty()) return new anim_description_empty_s();
        return sequence.release();
    }
    return new anim_description_empty_s();
}

// Has to run before the hook is first used, since this assignment is what connects the factory to
// it.
void anim_desc_install() { CoreHooks().create_anim_description = &create_anim_description; }
