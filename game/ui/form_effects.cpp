// The form effects: particle controls at a point of a form's frame and a
// sound, from the "effects" block of config.txt.
#include "game/ui/form_effects.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_particle.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/sound/sound_manager.h"
#include "game/core/form_processing.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/ui/ui_text.h"

#include <algorithm>

namespace {

// Used when an effect has no "scale" or one that is not above zero.
constexpr float kDefaultScale = 0.12f;
constexpr std::uint32_t kDelayedEffectId = 0;

// A missing parameter reads as empty text, which show_effect takes as no particle or no sound.
std::u16string text_of(const servlib::bp_str_t* value) {
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

// A running effect's particle control: its manager (while it lives) learns
// when the frame deletes it, so a finished effect leaves no stale record.
class effect_particle_c final : public gui_particle_c {
public:
    // The manager is held through a hook, so the destructor can tell whether it still exists. The
    // frame may delete the particle after the manager has gone.
    effect_particle_c(const gui_particle_desc_s& desc, form_effect_manager_c* manager)
        : gui_particle_c(desc, nullptr) {
        manager_.set_target(manager);
    }
    ~effect_particle_c() override {
        if (auto* manager = manager_.get<form_effect_manager_c>()) manager->forget_control(this);
    }

private:
    servlib::hook_s manager_;
};

}  // namespace

// ---- delayed effects ----------------------------------------------------------------------

form_effect_manager_c::delayed_effect_c::delayed_effect_c(gui_frame_c* on, float px, float py,
                                                          const std::u16string& effect, const char* effect_tag)
    : x(px), y(py), name(effect), tag(effect_tag != nullptr ? effect_tag : "") {
    frame.set_target(on);
    // A negative delay counts as none: -2 becomes 0. Without a description or a "delay" value the
    // member keeps its default.
    if (const servlib::block_par_c* description = find_description(name))
        if (const servlib::bp_str_t* value = description->get_par(u"delay")) delay = std::max(0.0, value->to_double());
    // The timer starts here, before add_effect sets the form. Until then on_timer would find no
    // manager and return without showing the effect.
    if (g_core != nullptr) g_core->realtime_timers.subscribe(this, delay, kDelayedEffectId, false);
}

form_effect_manager_c::delayed_effect_c::~delayed_effect_c() = default;

void form_effect_manager_c::delayed_effect_c::on_timer(std::uint32_t) {
    auto* owner = form.get<game_form_c>();
    form_effect_manager_c* manager = owner != nullptr ? owner->effects.get() : nullptr;
    if (manager == nullptr) return;
    // If the frame has gone meanwhile, the effect is dropped without particle or sound. Showing
    // comes before forgetting because name and tag are passed from this object, which the next
    // call deletes.
    if (auto* on = frame.get<gui_frame_c>()) manager->show_effect(on, name, x, y, tag.c_str());
    // Deletes this effect: nothing of it is touched after.
    manager->forget_delayed(this);
}

// ---- the manager --------------------------------------------------------------------------

form_effect_manager_c::form_effect_manager_c(game_form_c* owner) : form_(owner) { delayed_.reserve(4); }

form_effect_manager_c::~form_effect_manager_c() { clear(); }

// Null for an empty name, a missing "effects" block or an unknown effect; callers treat these
// alike.
const servlib::block_par_c* form_effect_manager_c::find_description(const std::u16string& name) {
    const servlib::block_par_c* effects = game_config().config_table().get_block(u"effects");
    if (effects == nullptr || name.empty()) return nullptr;
    return effects->get_block(name.c_str(), static_cast<std::uint32_t>(name.size()));
}

void form_effect_manager_c::add_effect(std::unique_ptr<delayed_effect_c> effect) {
    if (!effect) return;
    // on_timer reaches the manager through this hook, so an effect must be added here to be shown.
    effect->form.set_target(form_);
    delayed_.push_back(std::move(effect));
}

// Erasing the owning pointer destroys the effect, so the caller must not use it afterwards.
void form_effect_manager_c::forget_delayed(delayed_effect_c* effect) {
    auto it = std::find_if(delayed_.begin(), delayed_.end(), [&](const auto& d) { return d.get() == effect; });
    if (it != delayed_.end()) delayed_.erase(it);
}

// Drops the record only and does not delete the particle: its destructor calls this while it is
// already going. Finding no record is normal for untagged effects.
void form_effect_manager_c::forget_control(gui_particle_c* control) {
    std::erase_if(active_, [&](const active_s& a) { return a.control == control; });
}

// An empty tag is never found, since show_effect records only non-empty ones.
bool form_effect_manager_c::has_effect(const char* tag) const {
    if (tag == nullptr) return false;
    return std::any_of(active_.begin(), active_.end(), [&](const active_s& a) { return a.tag == tag; });
}

// A tag marks an effect that runs once at a time: while its particle lives, a repeat returns
// before particle and sound alike. Untagged effects may overlap. The particle and the sound are
// independent, so an effect may have either or both, and without a frame only the sound plays.
void form_effect_manager_c::show_effect(gui_frame_c* frame, const std::u16string& name, float x, float y,
                                        const char* tag) {
    const bool tagged = tag != nullptr && tag[0] != '\0';
    if (tagged && has_effect(tag)) return;
    const servlib::block_par_c* description = find_description(name);
    if (description == nullptr) return;

    const std::string particle = ui_shell::narrow(text_of(description->get_par(u"particle")));
    if (!particle.empty() && frame != nullptr) {
        float scale = kDefaultScale;
        if (const servlib::bp_str_t* value = description->get_par(u"scale")) {
            const float read = value->to_float(0.0f);
            // Text that is not a number falls back to 0 and so keeps the default: "0.5" gives 0.5,
            // while "0" or "-1" leaves 0.12.
            if (read > 0.0f) scale = read;
        }
        const gui_particle_desc_s desc{particle.c_str(), x, y, scale};
        auto* control = new effect_particle_c(desc, this);  // the frame owns it once linked
        control->set_name(ui_shell::narrow(name).c_str());
        frame->add_object(control, false);
        frame->refresh_object_order();
        // Started: its emission from the beginning, and running on a frame
        // that is already switched on (the frame's own switch starts the
        // particles only when it is switched on later).
        control->restart();
        control->set_running(true);
        control->set_state(2);
        // Only tagged particles are recorded; remove_effect cannot reach the others, which stay
        // until their frame deletes them.
        if (tagged) active_.push_back({tag, control});
    }

    const std::u16string sound = text_of(description->get_par(u"sound"));
    if (!sound.empty()) qx::playSound(sound.c_str(), true);
}

void form_effect_manager_c::remove_effect(gui_frame_c* frame, const char* tag) {
    if (tag == nullptr) return;
    // Searches from the start after each removal, because the deletion below changes the list
    // through forget_control and would make a kept iterator unsafe.
    for (;;) {
        auto it = std::find_if(active_.begin(), active_.end(), [&](const active_s& a) { return a.tag == tag; });
        if (it == active_.end()) return;
        // Saved before the last record overwrites this one. Removing A from A, B, C leaves C, B,
        // so the order of records means nothing.
        gui_particle_c* control = it->control;
        *it = std::move(active_.back());
        active_.pop_back();
        if (frame != nullptr) {
            // Taken off the frame before the deletion, or the frame would keep a pointer to a
            // deleted control.
            frame->detach_object(control);
            frame->refresh_object_order();
        }
        delete control;
    }
}

// Cancels the waiting effects only; particles already running stay with their frames, and their
// records stay in active_.
void form_effect_manager_c::clear() {
    for (auto& effect : delayed_)
        if (effect) {
            // Must come before the effects are destroyed, or the timer could call an effect that
            // no longer exists.
            if (g_core != nullptr) g_core->realtime_timers.unsubscribe_all(effect.get());
            effect->frame.clear();
            effect->form.clear();
        }
    delayed_.clear();
    delayed_.shrink_to_fit();
    delayed_.reserve(4);
}

// Creates the manager on first use and stores it in the form, where on_timer looks for it; later
// calls return the same one.
form_effect_manager_c& form_effects(game_form_c& form) {
    if (!form.effects) form.effects = std::make_shared<form_effect_manager_c>(&form);
    return *form.effects;
}
