// The town's trade dialogs: the processors of the quantity dialogs the
// town screen opens. buy_dialog_processing_c buys units into the hero's
// army ("dlg_buy", texts "buy"); mov_dialog_processing_c moves part of an
// army stack into the garrison ("dlg_to_garrison", texts "mov"). Each is
// the dialog form's processor and the info container of its texts: the
// form's link and close take and give back one reference, the container
// registry holds another. The town screen and the army panel are held by
// hook: one gone, the purchase or move is skipped and the dialog closes.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <array>
#include <cstdint>
#include <string>

class common_hero_army_c;
class game_form_building_c;

namespace dprocess_units {

// The blink times of the limit indicators (seconds; a missing key or a value
// not above 0 gives 0), from config.txt.
struct blink_times_s {
    std::array<float, 4> show{};
    std::array<float, 4> hide{};
    static blink_times_s read();
};

class buy_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // The limit indicators, in this order: money, leadership, both, units.
    enum indicator_e : std::int32_t { kMoney = 0, kLead = 1, kLeadMoney = 2, kUnits = 3 };
    static constexpr const char* kIndicatorNames[4] = {"lim_money", "lim_lead", "lim_lead_money", "lim_units"};

    buy_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel, const char* unit,
                            std::int32_t avail, std::int32_t price, std::int32_t max_count, std::int32_t lead_cost,
                            std::int32_t lead_room, std::int32_t money, bool no_free_slot, std::int32_t shop_index);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with the town and a hero: the units join the army (no slot:
    // false, the dialog stays, nothing charged), the stock drops unless
    // unlimited, the statistic counts them, the money is taken. Reason 3
    // gives back the form's reference. Else true.
    bool on_close(std::int32_t reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    void start(game_form_c& form) override;
    // The blinking of the indicator that is on, on the frame's time.
    void tick() override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t count() const { return count_; }
    std::int32_t max_count() const { return max_count_; }
    std::int32_t slider_top() const { return slider_top_; }
    bool unlimited() const { return unlimited_; }
    bool indicator_on(indicator_e which) const { return on_[which]; }
    // The entry's position in the shop's unit list.
    std::int32_t shop_index() const { return shop_index_; }

private:
    void refresh(game_form_c& form);

    std::string unit_;
    std::int32_t count_ = 0;
    std::int32_t max_count_ = 0;
    std::int32_t money_ = 0;
    std::int32_t slider_top_ = 0;
    std::int32_t price_ = 0;
    servlib::hook_s town_;
    servlib::hook_s panel_;
    std::int32_t lead_cost_ = 0;
    std::int32_t lead_room_ = 0;
    bool no_free_slot_ = false;
    std::int32_t shop_index_ = 0;
    bool unlimited_ = false;
    std::array<bool, 4> on_{};
    std::array<float, 4> clock_{};
    blink_times_s blink_;
    servlib::hook_s form_;
};

class mov_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // direction -1 moves from the army into the garrison.
    mov_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel, const char* unit,
                            std::int32_t army_count, std::int32_t garrison_count, std::int32_t initial_move,
                            std::int32_t direction);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with the town, a hero and the panel: the picked slot keeps
    // army_count (0 empties it), the garrison gets garrison_count. Always
    // true; reason 3 gives back the form's reference.
    bool on_close(std::int32_t reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, snaps the slider to 1 .. the army stack and puts it
    // at the initial move.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t army_count() const { return army_count_; }
    std::int32_t garrison_count() const { return garrison_count_; }

private:
    void moved(std::int32_t value);

    std::string unit_;
    std::int32_t army_count_ = 0;
    std::int32_t garrison_count_ = 0;
    std::int32_t army_start_ = 0;
    std::int32_t garrison_start_ = 0;
    std::int32_t direction_ = -1;
    std::int32_t moved_ = 0;
    std::int32_t initial_move_ = 0;
    servlib::hook_s town_;
    servlib::hook_s panel_;
};

}  // namespace dprocess_units
