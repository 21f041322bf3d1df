// The actions on embryos and the map objects they made: EMBRYO_SWITCH (a
// unit's object, an atom or a boat of a location, or an embryo switched off
// or on, recorded for later where the target is not at hand), AGGRESSIVE
// (an embryo's aggressive flag), ASSORT (an embryo's assortment) and
// FLUSH_EMBRYO (an item embryo's contents handed to the hero). Embryos are
// the logic server's embryo world records; the world carries out the
// requests on them. Every failure is silent.
#pragma once

#include "game/logic/embryo_world_port.h"
#include "game/scenario/logic_action.h"

#include <cstdint>

class logic_action_embryo_switch_c final : public logic_action_c {
public:
    static constexpr std::uint32_t kSwitchedOff = embryo_world_record_s::kSwitchedOff;

    logic_action_embryo_switch_c() : logic_action_c(kind_embryo_switch) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // "$<unit id>", "*<location>.<uid>" (an atom), "^<location>.<uid>" (a
    // boat) or an embryo name.
    servlib::storage_name_t emb;
    bool ofl = false;
};

class logic_action_embryo_aggressive_c final : public logic_action_c {
public:
    static constexpr std::uint32_t kAggressive = embryo_world_record_s::kAggressive;

    logic_action_embryo_aggressive_c() : logic_action_c(kind_aggressive) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t emb;
    bool agr = false;
};

class logic_action_embryo_assortment_c final : public logic_action_c {
public:
    logic_action_embryo_assortment_c() : logic_action_c(kind_assort) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t emb;
    servlib::storage_name_t tag;
    std::uint32_t clb = 0;
};

class logic_action_flush_embryo_c final : public logic_action_c {
public:
    // The flush of an item embryo to the hero: mode 1, contents consumed.
    static constexpr std::uint32_t kFlushMode = 1;
    static constexpr std::uint32_t kFlushFlags = 0x20001;

    logic_action_flush_embryo_c() : logic_action_c(kind_flush_embryo) {}
    void execute(la_execute_params_s& params) override;
    // "flush_embryo" alone when au is 0, else "au" and "in".
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t name;
    std::uint32_t au = 0;
    std::uint32_t in = 0;
};

// Fills the four rows.
void register_embryo_actions();
