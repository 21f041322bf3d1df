// Pregeneration records: the fixed result of one embryo's roll (which
// resource, item, scroll, units or army a map object holds, which atom and
// labels show it, which variant was chosen). The embryo's world record owns
// its record and saves it under "pregen"; loading re-creates it through
// pregen_c::create_from_storage by its class tag "sn".
//
// Tags: "bp" resource, "bi" item, "bs" scroll, "bu" units, "be" empty box,
// "bo" box rolled when opened, "cnt" container's choice, "za" castle or
// character, "arm" army stacks.
//
// Same-named children ("stack", "asso", "itms" entries) are added in order
// and read by position.
//
// Filling the records (box contents, castles and characters, armies) and
// what they write into logic units and spawn come with the embryo kinds
// that make them: until then those operations hand over and make nothing.
#pragma once

#include "game/army/embryo.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class army_c;
struct army_choice_s;
struct box_variant_s;
class embryo_box_c;
class item_builder_c;
class logic_unit_c;

// The child of that name when it is a folder (an item of another kind reads
// as absent), else null.
const servlib::storage_folder_c* pregen_child_folder(const servlib::storage_folder_c& folder, const char* key);

class pregen_c {
public:
    pregen_c() = default;
    virtual ~pregen_c() = default;
    pregen_c(const pregen_c&) = delete;
    pregen_c& operator=(const pregen_c&) = delete;

    // A new record of the folder's class tag, loaded; null for a missing or
    // unknown tag.
    static std::unique_ptr<pregen_c> create_from_storage(const servlib::storage_folder_c& folder,
                                                         const embryo_generation_context_s& context);

    // "iin" and "pgr" (0 when missing).
    virtual void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context);
    // Appends the record's items in its order.
    virtual void save(servlib::storage_folder_c& folder) const;
    // Writes the content into the unit; true when something was written.
    virtual bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags);
    // The world's statistics pass discards its totals unread: nothing to add.
    virtual void add_statistics() {}

    std::int32_t iin = -1;
    std::int32_t pgr = 0;
};

// Atom name, guard army and chosen variant of a box.
class embpg_base_pregen_s : public pregen_c {
public:
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;
    // The text the named Lua function makes of the content (quest reward
    // screens); empty for boxes without an item.
    virtual std::u16string reward_text(const char* function) const {
        (void)function;
        return {};
    }
    // The chosen variant's messages and guard army into the box's unit.
    void write_messages(const embryo_box_c& box, logic_unit_c* unit) const;

    std::string label;
    std::unique_ptr<pregen_c> army;
    std::int32_t variant = -1;
};

// One item template (resolved by name through the session's templates; not
// owned), the label shown when taken, the logic-unit template.
class embpg_bcommon_pregen_s : public embpg_base_pregen_s {
public:
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;
    virtual bool is_exhausted() const { return false; }
    // The taken variables and the content into the unit; may run again.
    virtual void write_taken(logic_unit_c* unit) const { (void)unit; }
    // The label tier chosen again from the content.
    virtual void refresh_label() {}
    // With request bit 0 and an item: the content through a temporary
    // unit to the unit (notified unless bit 17).
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override;
    // "template"/"object" or "ctaken", and "image", by the item's kind.
    void write_template(logic_unit_c* unit) const;

    const item_builder_c* item = nullptr;
    std::u16string taken_label;
    std::string lu_template;
};

class embpg_bpregen_s final : public embpg_bcommon_pregen_s {
public:
    embpg_bpregen_s() = default;
    // A resource rolled from the variant: the kind_pick-th offered row.
    embpg_bpregen_s(const embryo_box_c& box, const box_variant_s& variant, std::uint32_t kind_pick,
                    const embryo_generation_context_s& context, bool label, bool experience);
    // A resource of given values (the money of a box opened without a roll).
    embpg_bpregen_s(const item_builder_c* resource, std::int32_t amount, bool limited);
    std::u16string reward_text(const char* function) const override;
    void write_taken(logic_unit_c* unit) const override;
    void refresh_label() override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    std::u16string ffo_label;
    std::int32_t amount = 0;
    std::uint32_t limited = 0;
};

class embpg_biregen_s final : public embpg_bcommon_pregen_s {
public:
    embpg_biregen_s() = default;
    // An item chosen from the variant's list and rule; the counts of items
    // given so far in the folder's "box" (a null folder: none kept).
    embpg_biregen_s(const box_variant_s& variant, servlib::storage_folder_c* pregen_folder, std::uint32_t flags,
                    const embryo_generation_context_s& context);
    std::u16string reward_text(const char* function) const override;
    void write_taken(logic_unit_c* unit) const override;
    void refresh_label() override;
    // The world's "box" count of the item has reached its maxcount.
    bool is_exhausted() const override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    std::int32_t count = 0;
};

class embpg_bsregen_s final : public embpg_bcommon_pregen_s {
public:
    embpg_bsregen_s() = default;
    embpg_bsregen_s(const box_variant_s& variant, bool label, const embryo_generation_context_s& context);
    std::u16string reward_text(const char* function) const override;
    void write_taken(logic_unit_c* unit) const override;
    void refresh_label() override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    std::int32_t count = 0;
};

class embpg_units_s final : public embpg_base_pregen_s {
public:
    embpg_units_s() = default;
    embpg_units_s(const std::string& box_atom, const box_variant_s& variant, std::uint32_t* state);
    void write_taken(logic_unit_c* unit) const;
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    // Unit name, count text, ...
    std::vector<std::string> units;
};

class embpg_empty_s final : public embpg_base_pregen_s {
public:
    embpg_empty_s() = default;
    embpg_empty_s(const std::string& box_atom, const box_variant_s& variant);
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override {
        (void)embryo, (void)unit;
        return (request_flags & 1) != 0;
    }
    void save(servlib::storage_folder_c& folder) const override;
};

class embpg_box_ondemand_s final : public embpg_base_pregen_s {
public:
    embpg_box_ondemand_s() = default;
    // The box's whole definition kept, with its on-demand bit cleared.
    embpg_box_ondemand_s(embryo_box_c& box, const std::string& box_atom, std::uint32_t difficulty);
    // With request bit 0: the kept box rolled now (the current location's
    // random state, the stored difficulty) and its content handed over.
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    // The box embryo's whole storage form, and its name ("ebn").
    servlib::storage_folder_c definition;
    std::uint32_t difficulty = 0;
};

class embpg_cpregen_s final : public pregen_c {
public:
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;
    // Forwards to the chosen child's record; false without one.
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override;

    std::unique_ptr<pregen_c> nested;
    std::int32_t in = 0;
};

class embpg_castle_npc_common_s final : public pregen_c {
public:
    struct assortment_s {
        std::vector<std::unique_ptr<pregen_c>> records;
        std::vector<std::string> units;
    };

    ~embpg_castle_npc_common_s() override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;

    std::unique_ptr<pregen_c> army;
    std::vector<assortment_s> assortments;
};

class embpg_army_stack_s final : public pregen_c {
public:
    struct stack_s {
        std::string unit;
        std::int32_t count = 0;
        std::uint32_t flags = 0;
        std::int32_t extra = 0;
    };

    ~embpg_army_stack_s() override;
    void load(const servlib::storage_folder_c& folder, const embryo_generation_context_s& context) override;
    void save(servlib::storage_folder_c& folder) const override;
    // An army embryo's contents into an existing unit (request bit 1 only):
    // the record's slot's script result or stacks, bonus and leading hero.
    bool flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) override;
    // The army written into the unit's ".army" (the script's stack text when
    // one is given, else the stacks by the slot's arrangement), the bonus
    // into ".temp" ("winbonus", and "embdiff" for a box made on demand) and,
    // with_hero, the leading hero's ".face" and ".ehero".
    void write_army(const army_choice_s& choice, const std::string& script_result, logic_unit_c* unit, bool tdf,
                    bool with_hero) const;
    // The stacks of this record and of its direct next into the army: mode
    // 0 by troop position (slot index + 1, next's index + 6), mode 1 merged
    // and packed (next's from slot 6) with nrs set; other modes leave it
    // empty.
    void fill_army(army_c& army, std::int32_t mode, bool tdf) const;

    std::vector<stack_s> stacks;
    std::string formation;
    std::int32_t slot = 0;
    servlib::storage_folder_c bonus;
    // The load context's difficulty (not stored).
    std::uint32_t difficulty = 0;
    std::unique_ptr<embpg_army_stack_s> next;
};
