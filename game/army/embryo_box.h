// embryo_box_c: the treasure box kind (registry row "box"). A box is a list
// of weighted variants (box_variant.h); pregeneration picks one, lets its
// generation script rebuild it, picks one content category it offers
// (resources, items, scrolls, units) and rolls that category's record; a
// variant offering nothing gives an empty box. Boxes made on demand keep
// their whole definition in the record and roll when opened.
//
// Text and storage keys: "cont" (the box atom, replacing the variants'
// atoms), "upds" (the amount hook), "digi" (the dig item), "flgs" or the
// single bits "od" (1: on demand), "btr" (2: buried), "cbg" (4), and the
// variants under "choice".
#pragma once

#include "game/army/box_variant.h"
#include "game/army/embryo.h"

#include <cstdint>
#include <memory>
#include <string>

class embpg_bcommon_pregen_s;

class embryo_box_c final : public embryo_c {
public:
    // Request flag bit 0: hand the contents to a unit (boxes take it;
    // armies, castles and characters do not).
    static constexpr std::uint32_t kAcceptsHandOut = 1;
    static constexpr std::uint32_t kOnDemand = 1;
    static constexpr std::uint32_t kBuried = 2;
    static constexpr std::uint32_t kCbg = 4;

    embryo_box_c(std::uint32_t uid = 0, std::uint32_t wuid = 0);
    ~embryo_box_c() override;

    void init(const servlib::storage_folder_c& folder) override;
    void init_text(const servlib::block_par_c& block) override;
    std::uint32_t save(servlib::storage_folder_c& folder) const override;
    std::uint32_t save_text(servlib::block_par_c& block) const override;
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s& context,
                                          servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                          const char* record_name) override;
    void bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) override;
    client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                    embryo_instance_s& point) override;
    bool accepts(std::uint32_t request_flags) const override { return (request_flags & kAcceptsHandOut) != 0; }
    embryo_c* get_army_embryo() override { return nullptr; }

    // The variant at that index, or null.
    const box_variant_s* variant_at(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < variants.size()
                   ? variants[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }

    std::string container;
    box_variant_list_t variants;
    std::string upds;
    std::string digi;
    std::uint32_t flags = 0;
};

// A resource, item or scroll record kept only with content; with label
// set, the variant's atom or the container (whose atom data give the
// logic-unit template) names it. Null when the record has no content.
std::unique_ptr<pregen_c> box_finish_record(std::unique_ptr<embpg_bcommon_pregen_s> record,
                                            const std::string& container, const std::string& variant_atom,
                                            bool label, const char* record_name);

// A spawned box's unit filled from its record: the taken variables and the
// content with the item's map texts on the atom (when given) and the
// variant's messages; a deferred box keeps its definition and difficulty
// in ".temp" ("embox", "embdiff") for its opening; an empty box its taken
// texts.
class atom_c;
class embpg_base_pregen_s;
class logic_unit_c;
void box_fill_unit(embpg_base_pregen_s& record, const embryo_box_c& box, atom_c* atom, logic_unit_c& unit);

// Opening a box made on demand: its definition rolled now with the
// difficulty and written into the unit (the variant's messages too); no
// record, or one of another kind, gives money from the economy row's
// "ecmoney" (at least 1), drawn from the session's numbers keyed by the
// box's map object.
void army_open_box(logic_unit_c& unit, const servlib::storage_folder_c& embox, std::uint32_t difficulty);
