// The condition kinds that read world objects: LOGIC (`cs_logic_c`: a
// unit's army, box, flags, the hero's boat and the send-for-hero touch, the
// game options' selector) and INRAD (`cs_inradius_c`: the self unit's
// client's radius query). Registered into the scenario's condition table
// by register_condition_world_kinds(), with the "SFHIP" form of LOGIC.
#pragma once

#include "game/scenario/condition.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>

class cs_logic_c final : public condition_simple_c {
public:
    cs_logic_c() : condition_simple_c(kind_logic) {}
    // The "SFHIP" form: who 0, what 7, and no keys read when loaded.
    static std::unique_ptr<cs_logic_c> make_sfhip();

    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t who = 0;   // 0 self, 1 sender
    std::uint32_t what = 0;  // the question, 0..10

private:
    bool fixed_ = false;
};

class cs_inradius_c final : public condition_simple_c {
public:
    cs_inradius_c() : condition_simple_c(kind_inrad) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "icl" only when set (as 1), "lay", "taga" only when not empty.
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    bool by_kind = false;                  // "icl"
    std::uint32_t layers = 0;              // "lay"
    servlib::storage_name_t tag{"hero"};   // "taga"
};

void register_condition_world_kinds();
