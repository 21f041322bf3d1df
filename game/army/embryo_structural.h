// The structural embryo kinds: they generate nothing themselves but decide
// which other embryo does the work.
//
// embryo_container_c ("!container"): child embryos with u16 weights. Each
// pregeneration rolls every child's chance (one roll each, whether it
// passes or not), then picks one survivor by weight; the choice goes into
// an embpg_cpregen_s ("in": the child's position, "nested": its record) so
// that spawn, binding and the shop operations reach the same child later.
// Text: the children as sub-blocks, "probs" four hex digits per child (high
// byte first). Storage: the children as sub-folders, "probs" a file item of
// the weights little-endian.
//
// embryo_automatic_c ("!auto"): one inline slave (text sub-block "slave")
// that every operation goes to. Its storage form writes no key and no
// class of its own, so a saved automatic embryo is not re-created on load:
// a folder that does carry "class" "!auto" gives one without a slave, which
// generates nothing.
//
// embryo_wrapper_c ("!wrapper", storage only): every operation goes to the
// core module's definition whose uid is the wrapper's wuid, looked up anew
// at each call (saved objects refer to "embryos.txt" by number).
#pragma once

#include "game/army/embryo.h"

#include <cstdint>
#include <memory>
#include <vector>

class embryo_container_c final : public embryo_c {
public:
    embryo_container_c(std::uint32_t uid, std::uint32_t wuid);
    ~embryo_container_c() override;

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
    bool accepts(std::uint32_t request_flags) const override;
    void update_assortment(embryo_shop_block_s& shop, atom_c* atom) override;
    void init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) override;
    embryo_c* get_army_embryo() override;

    // The weight of the child at that position (0 beyond the buffer).
    std::uint32_t weight(std::size_t index) const;
    // The child at that position; null for a negative position or one
    // beyond the list.
    embryo_c* child_at(std::int64_t index) const;

    embryo_array_t children;
    // One u16 per child, low byte first; after every load at least one per
    // child (missing ones are 10), never an odd byte.
    std::vector<std::uint8_t> weights;

private:
    void pad_weights();
};

class embryo_automatic_c final : public embryo_c {
public:
    embryo_automatic_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}
    ~embryo_automatic_c() override;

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
    bool accepts(std::uint32_t request_flags) const override;
    void update_assortment(embryo_shop_block_s& shop, atom_c* atom) override;
    void init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) override;
    embryo_c* get_army_embryo() override;

    std::unique_ptr<embryo_c> slave;
};

class embryo_wrapper_c final : public embryo_c {
public:
    embryo_wrapper_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}

    void init(const servlib::storage_folder_c& folder) override;
    void init_text(const servlib::block_par_c& block) override { (void)block; }
    std::uint32_t save(servlib::storage_folder_c& folder) const override;
    std::uint32_t save_text(servlib::block_par_c& block) const override {
        (void)block;
        return kStructural;
    }
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s& context,
                                          servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                          const char* record_name) override;
    void bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) override;
    client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                    embryo_instance_s& point) override;
    bool accepts(std::uint32_t request_flags) const override;
    void update_assortment(embryo_shop_block_s& shop, atom_c* atom) override;
    void init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) override;
    embryo_c* get_army_embryo() override;

    // The definition it stands for now, or null.
    embryo_c* target() const { return find_embryo_definition(wuid); }
};

// The structural kind of a class text ("!container", "!auto", and with
// storage set "!wrapper"), or null for any other text.
std::unique_ptr<embryo_c> embryo_create_structural(const char* class_text, std::uint32_t uid, std::uint32_t wuid,
                                                   bool storage);
