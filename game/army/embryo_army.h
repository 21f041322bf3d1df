// embryo_army_c: the embryo of a wandering army of the adventure map (the
// registry's "army" kind). Its definition lists priority slots ("choice"):
// alternative armies, each with a weight, a leadership range, troop entries,
// an optional bonus box, an optional leading hero, the display and
// arrangement modes and the map object's behaviour. Pregeneration picks one
// slot (plus the joint slot "jnt" when it names one), generates its stacks
// by leadership (army_generation.h) into an embpg_army_stack_s and fixes the
// bonus.
//
// Text form (after the base keys): "name", "jnt" (absent -1), "tdf",
// "choice" (one unnamed sub-block per slot: "prob", "hero", "bod", "bonus"
// (a box embryo's whole text form), "lead1", "lead2", "script", "disp",
// "arra", "beh", "troops" (one unnamed sub-block per troop entry: "races",
// "units", "level", "perc", "kolvo", "prob", "ext", "fillt")).
// Storage form (before the base items): "name", "jnt", "tdf", "choice" (one
// folder per slot named by its prob, holding "bod", "hero", "bonus" (only
// with a bonus), "lead1", "lead2", "script", "disp", "arra", "beh",
// "troops"). Defaults of a missing key differ between the forms (a text
// slot or troop weighs 10, a stored one 0; "bod" is on in text, off stored).
#pragma once

#include "game/army/embryo.h"
#include "game/army/pregen.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class embryo_box_c;
class hero_c;
class logic_unit_c;

// A troop entry of a priority slot.
struct army_troop_s {
    // "*" among the races means every race.
    // Split at ',' (pieces not trimmed; an empty text gives none).
    std::vector<std::string> races;
    std::vector<std::string> units;
    std::string level;
    std::string perc;
    std::string kolvo;
    std::int32_t prob = 10;
    // Entries of one value 0 or above exclude each other; -1 none.
    std::int32_t ext = -1;
    // 1: placed once first; 2: repeated up to the budget; else once in the
    // second pass.
    std::int32_t fillt = 0;

    // Races with a level, or explicit units.
    bool usable() const { return !races.empty() ? !level.empty() : !units.empty(); }
    // Chooses the concrete unit (empty: none). balance: weigh the options
    // against the game UI's pick counters of the record being generated.
    void pick_unit(std::string& unit, bool balance) const;
};

// A priority slot.
struct army_choice_s {
    army_choice_s();
    ~army_choice_s();
    army_choice_s(const army_choice_s&) = delete;
    army_choice_s& operator=(const army_choice_s&) = delete;

    std::int32_t prob = 10;
    std::unique_ptr<embryo_box_c> bonus;
    std::int32_t lead1 = 1000;
    std::int32_t lead2 = 2000;
    std::string script;
    std::string beh = "Aggression";
    std::uint32_t hero = 0;
    std::int32_t disp = 1;
    std::int32_t arra = 1;
    bool bod = true;
    std::vector<army_troop_s> troops;

    // "beh" not empty, some troop entry, lead1 <= lead2, and a usable troop
    // entry or a script.
    bool is_valid() const;
    // Generates stacks into the record from this slot, after the stacks it
    // already holds (army_generation.cpp).
    void generate(embpg_army_stack_s& record) const;
};

class embryo_army_c final : public embryo_c {
public:
    embryo_army_c(std::uint32_t uid = 0, std::uint32_t wuid = 0) : embryo_c(uid, wuid) {}

    std::uint32_t save(servlib::storage_folder_c& folder) const override;
    std::uint32_t save_text(servlib::block_par_c& block) const override;
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s& context,
                                          servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                          const char* record_name) override;
    void bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) override;
    client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                    embryo_instance_s& point) override;
    void init(const servlib::storage_folder_c& folder) override;
    void init_text(const servlib::block_par_c& block) override;
    // Bit 1 of the request flags.
    bool accepts(std::uint32_t request_flags) const override { return (request_flags & 2) != 0; }
    embryo_c* get_army_embryo() override { return this; }

    // No priority slot, or an invalid one.
    bool is_broken() const;
    // The slot at that index, or null.
    const army_choice_s* choice_at(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < choices.size() ? choices[static_cast<std::size_t>(index)].get()
                                                                               : nullptr;
    }

    std::u16string name;
    std::vector<std::unique_ptr<army_choice_s>> choices;
    std::int32_t jnt = -1;
    bool tdf = false;
};

// The atom that shows a pregenerated army: "army_" + a unit that has battle
// data and is not arena-only. strongest: the stack of the greatest strength
// key (with a script result: the unit of the greatest ((leadership x count)
// | (level << 14)) << 12 | rating); else the first such unit (of the
// script's stack text when given), the record's formation unit preferred.
// None: reported with the record's name ("Army generation failed
// (strongest|first, [%s]): %s"), empty.
std::string army_atom_name(const embpg_army_stack_s& record, bool strongest, const std::string& script_result,
                           const char* record_name);

// The map hero of that uid in the session's hero list, or null.
const hero_c* army_find_hero(std::uint32_t uid);
// A hero-led army's unit: ".face" the text key of the hero's actor (when
// the session has it), ".ehero" the hero's id.
void army_apply_hero(logic_unit_c& unit, const hero_c& hero);

// Request flags of a pregeneration.
constexpr std::uint32_t kEmbryoTakesPart = 1;   // the world record takes part in generation and spawning
constexpr std::uint32_t kEmbryoOnRequest = 8;   // generated on request: heroes are not counted

// Makes the registry's "army" kind this embryo (embryo_create_from_text and
// _from_storage build it).
void army_register_army_embryo();
