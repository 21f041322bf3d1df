// The condition kinds that read world objects: LOGIC (`cs_logic_c`: a
// unit's army, box, flags, the hero's companions and boat, the
// send-for-hero touch, the game options' selector), INRAD (`cs_inradius_c`:
// the self unit's client's radius query), CHECKITEM (`cs_checkitem_c`: a
// unit's items), ACTOR (`cs_actor_c`: actors and embryos) and PLATFORM
// (`cs_platform_c`: monorail platforms and stations). Registered into the
// scenario's condition table by register_condition_world_kinds(), with the
// "SFHIP" form of LOGIC.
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

// CHECKITEM: how many of the item "TAG" a unit (OPT bits 0-1: self,
// sender, the hero; 3 none) holds, within MIN..MAX: worn only (OPT bit 2)
// or worn and in the rucksack, the item on the mouse cursor counted where
// it came from; an item whose category asks only for possession: held at all.
class cs_checkitem_c final : public condition_simple_c {
public:
    cs_checkitem_c() : condition_simple_c(kind_checkitem) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "TAG", "MIN", "MAX", "OPT".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t tag;
    std::uint32_t min = 1;
    std::uint32_t max = 1;
    std::uint32_t opt = 2;
};

// ACTOR: the flag bit 0 of actor "uid", else bit 8 of the embryo "emb",
// else of the context quest's target actor; true when none is found.
class cs_actor_c final : public condition_simple_c {
public:
    cs_actor_c() : condition_simple_c(kind_actor) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "uid", "emb".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t uid = 0;
    servlib::storage_name_t emb;
};

// PLATFORM: questions "o" on the platforms named "p" of the current
// location and the monorails' station "s".
class cs_platform_c final : public condition_simple_c {
public:
    cs_platform_c() : condition_simple_c(kind_platform) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "o", "p", "s".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t o = 0;
    servlib::storage_name_t p;
    servlib::storage_name_t s;
};

void register_condition_world_kinds();
