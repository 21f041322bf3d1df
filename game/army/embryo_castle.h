// Castles (registry row "castle", kind 5) and characters ("npc", kind 6) on
// the adventure map: one atom with a logic unit, a guard army (an army
// embryo), rulers (actors of the session), an arena for battles here, a few
// flags and any number of shops. A shop sells what its box embryos roll
// (spell boxes "spls", item boxes "itms") and the units its offer rolls
// ("ushop"); the shop with the empty name is the object's default shop,
// stocked at spawn; the named ones become assortments of the world record,
// applied when asked (shop_assortment.cpp).
//
// Text form: "atom", "fl", "arena", "army" (the army embryo's text),
// "rulers" (a sub-block per ruler with "uid"), "asso" (a sub-block per
// shop, named by it, with "itms", "spls" and "ushop"; without "asso" one
// default shop read from the definition itself). A castle adds "zad" (its
// screens' backdrop) in front. Storage form: the same keys as items and
// folders.
//
// Flags ("fl"): bit 2 (4) sets unit flag 32 and the world record's bit 7;
// bit 3 (8) unit flag 128; other bits are kept as read. A ruler uid with
// bit 31 adds that actor disabled.
#pragma once

#include "game/army/embryo.h"
#include "game/army/embryo_box.h"
#include "game/army/unit_offer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class embryo_army_c;
class logic_unit_c;
struct embryo_assortment_s;

struct embryo_shop_def_s {
    unit_offer_s unit_specs;
    std::string name;
    std::vector<std::unique_ptr<embryo_box_c>> item_boxes;
    std::vector<std::unique_ptr<embryo_box_c>> spell_boxes;
};

class embcomon_c : public embryo_c {
public:
    static constexpr std::uint32_t kAggressiveFlag = 4;
    static constexpr std::uint32_t kFlag128 = 8;
    static constexpr std::uint32_t kRulerDisabled = 0x80000000u;

    embcomon_c(std::uint32_t uid, std::uint32_t wuid);
    ~embcomon_c() override;

    void init(const servlib::storage_folder_c& folder) override;
    void init_text(const servlib::block_par_c& block) override;
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s& context,
                                          servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                          const char* record_name) override;
    void bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) override {
        (void)record, (void)pregen, (void)point;
    }
    void init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) override;
    void update_assortment(embryo_shop_block_s& shop, atom_c* atom) override;
    embryo_c* get_army_embryo() override;

    // The kind's own last step of spawning, with the new unit.
    virtual void finish_unit(logic_unit_c& unit) = 0;

    // The common writers (the kinds return their code around them).
    void save_common(servlib::storage_folder_c& folder) const;
    void save_text_common(servlib::block_par_c& block) const;
    // The common spawn; kind names the kind in messages (5 castle, 6
    // character). The object's client, or null with nothing left placed.
    client_c* spawn_common(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                           embryo_instance_s& point, std::uint32_t kind);
    // The shop of that index, or null.
    const embryo_shop_def_s* shop_at(std::int64_t index) const;

    std::string atom;
    std::vector<std::uint32_t> rulers;
    std::vector<std::unique_ptr<embryo_shop_def_s>> shops;
    std::unique_ptr<embryo_army_c> army;
    std::string arena;
    std::uint32_t flags = 0;
};

class embryo_castle_c final : public embcomon_c {
public:
    embryo_castle_c(std::uint32_t uid, std::uint32_t wuid) : embcomon_c(uid, wuid) {}

    void init(const servlib::storage_folder_c& folder) override;
    void init_text(const servlib::block_par_c& block) override;
    std::uint32_t save(servlib::storage_folder_c& folder) const override;
    std::uint32_t save_text(servlib::block_par_c& block) const override;
    client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                    embryo_instance_s& point) override {
        return spawn_common(record, pregen, location, point, kCastle);
    }
    // ".zadnik" when the backdrop is set.
    void finish_unit(logic_unit_c& unit) override;

    std::string backdrop;
};

class embryo_npc_c final : public embcomon_c {
public:
    embryo_npc_c(std::uint32_t uid, std::uint32_t wuid) : embcomon_c(uid, wuid) {}

    std::uint32_t save(servlib::storage_folder_c& folder) const override {
        save_common(folder);
        return kNpc;
    }
    std::uint32_t save_text(servlib::block_par_c& block) const override {
        save_text_common(block);
        return kNpc;
    }
    client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                    embryo_instance_s& point) override {
        return spawn_common(record, pregen, location, point, kNpc);
    }
    void finish_unit(logic_unit_c& unit) override { (void)unit; }
};

// Stocks the unit from a shop's records and units: with any of refresh bits
// 0-3 "embdiff" and "embox" leave ".temp", and bit 0 or 3 empties
// ".shopunits", 0 or 1 ".items", 0 or 2 ".spells"; then each item record
// hands its content over (a record whose item reached its maxcount is
// dropped for good: the last takes its place) and each unit pair is added.
// With the building screen showing that unit its three lists are rebuilt.
// The difficulty is handed on unread.
void embcomon_assortment_apply(const embryo_shop_def_s* shop, std::vector<std::unique_ptr<pregen_c>>& records,
                               const std::vector<std::string>& units, logic_unit_c& unit, std::uint32_t difficulty,
                               std::uint32_t refresh);

// Registers the castle and character kinds in their registry rows.
void army_register_castle_embryos();
