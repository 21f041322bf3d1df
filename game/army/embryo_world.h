// The embryo world of a game: every world record by name, in byte order, as
// the logic server keeps it (its embryo_world_if_c). The records made here
// so far are the boxes of quest rewards and actors: each holds a box embryo
// read from the box's stored form under a fresh embryo id. What a box rolls
// and hands out (its pregeneration) and the map objects of the locations'
// records are not made yet: a flush hands over only what a record's live map
// object holds, a record's reward text is empty and a switched record
// generates nothing (the placed-object half of the scenario's requests is
// the interface's own).
//
// (Other places call find embryo_index_find, free_embryo_id
// embryo_index_free_uid.)
#pragma once

#include "game/logic/embryo_world_port.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

// A treasure-box embryo as far as the world needs it: its ids and chance
// and the stored form it was read from, kept whole so that nothing of it is
// lost before the box's generation exists.
class embryo_box_c {
public:
    // Request flag bit 0: hand the contents to a unit (boxes take it;
    // armies, castles and characters do not).
    static constexpr std::uint32_t kAcceptsHandOut = 1;

    // Reads the stored form: "uid" and "wuid" (0 when absent), "chance"
    // (100 when absent); every item is kept.
    void init(const servlib::storage_folder_c& folder);
    // The stored form with the current ids and chance.
    void write_storage(servlib::storage_folder_c& folder) const;
    bool accepts(std::uint32_t request_flags) const { return (request_flags & kAcceptsHandOut) != 0; }

    std::uint32_t uid = 0;
    std::uint32_t wuid = 0;
    std::uint32_t chance = 100;
    servlib::storage_folder_c stored;
};

// A world record with its embryo.
struct army_embryo_record_s final : embryo_world_record_s {
    // Flags a record starts with: not yet in the index (0x2), an index
    // record (0x400).
    static constexpr std::uint32_t kNotIndexed = 0x2;
    static constexpr std::uint32_t kIndexRecord = 0x400;

    std::unique_ptr<embryo_box_c> embryo;
};

class army_embryo_world_c final : public embryo_world_if_c {
public:
    void clear() override { records_.clear(); }
    // Binary search by name (unsigned bytes).
    embryo_world_record_s* find(const char* name) override;
    std::uint32_t free_embryo_id() const override;
    // A new index record (difficulty as given) with a box embryo read from
    // the stored form, chance 100, the free embryo id; the flags added; then
    // inserted in name order (its "not indexed" bit cleared).
    embryo_world_record_s* add_box_record(const char* name, std::uint32_t difficulty, std::uint32_t flags,
                                          const servlib::storage_folder_c& box) override;
    // The record's embryo accepts the request; false without one.
    bool can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) override;
    // A record named "<location>.<name>" whose object (gauid) stands there
    // hands what that object's unit holds to the unit (null: the hero's):
    // ".army" when it has one, ".ehero" or its removal; true. The object's
    // unit is the first of the taker's registry on that location with that
    // map-object uid. Contents are not generated yet: anything else hands
    // nothing over (false). Only requests the embryo accepts (the keep bit
    // 0x10000 aside) are served.
    bool flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) override;
    servlib::storage_wstr_t reward_text(const embryo_world_record_s& record, const char* generator) override;

    std::size_t count() const { return records_.size(); }
    std::size_t record_count() const override { return records_.size(); }
    embryo_world_record_s* record_at(std::size_t index) override {
        return index < records_.size() ? records_[index].get() : nullptr;
    }
    const army_embryo_record_s& at(std::size_t index) const { return *records_[index]; }

private:
    // Appends, sorts by name and clears the record's "not indexed" bit.
    void insert(std::unique_ptr<army_embryo_record_s> record);

    std::vector<std::unique_ptr<army_embryo_record_s>> records_;
};

// Makes the logic server's embryo world an army_embryo_world_c.
void army_install_embryo_world();
