// storage_variant_c: a Lua value a battle script keeps between its runs
// (kind 128, type tag "variant"): a cell, a unit, a number or a text. It
// lives in a storage folder like any item and is saved with it.
//
// The cell and the unit mean something only inside the battle that stored
// them: a save writes 4 zero bytes for each (read back as none), and the
// hash takes the cell's id, so saves and hashes of equal values repeat.
#pragma once

#include <cstdint>
#include <string>

#include "engine/servlib/storage/storage.h"

class chesscell_c;
class client_arena_actor_c;
class LuaStack_c;

class storage_variant_c final : public servlib::storage_item_base_c {
public:
    static constexpr std::uint32_t kKind = 128;

    storage_variant_c() = default;
    explicit storage_variant_c(const char* name) : storage_item_base_c(name) {}
    // From the Lua value at the index: a cell object, a unit object, a
    // number, a text; anything else (nil, a boolean, a table) is empty.
    storage_variant_c(const char* name, const LuaStack_c& stack, int index);

    // Pushes one value: the cell object, else the unit object, else the
    // number, else the text ("" without one). Answers 1.
    int push(const LuaStack_c& stack) const;

    bool save(servlib::stream_output_c& stream, std::uint32_t mode) const override;
    bool load(servlib::stream_input_c& stream, std::uint32_t mode) override;
    const char* type_tag() const override { return "variant"; }
    std::uint32_t kind() const override { return kKind; }
    storage_item_base_c* clone() const override;
    std::uint32_t hash(bool with_name) const override;
    void* value_ptr() override { return &number_; }
    void assign(const storage_item_base_c& other) override;
    std::uint32_t saved_size() const override;
    servlib::storage_name_t get_str() const override;
    servlib::storage_wstr_t get_wstr() const override;
    std::int32_t get_int(std::int32_t default_value) const override;
    std::uint32_t get_uint() const override;
    float get_float() const override;
    // A number is truncated first (3.7 gives 3.0).
    double get_double() const override;
    bool equals(const storage_item_base_c& other) const override;

    chesscell_c* cell() const { return cell_; }
    client_arena_actor_c* unit() const { return unit_; }
    float number() const { return number_; }
    bool is_text() const { return is_text_ != 0; }
    void set_cell(chesscell_c* cell) { cell_ = cell; }
    void set_unit(client_arena_actor_c* unit) { unit_ = unit; }
    void set_number(float value) { number_ = value; }
    void set_text(const char* text);

private:
    chesscell_c* cell_ = nullptr;
    client_arena_actor_c* unit_ = nullptr;
    float number_ = 0.0f;
    std::string text_;
    bool has_text_ = false;
    std::uint8_t is_text_ = 0;
};

// Makes the storage tree's reader create variants for kind 128 (other
// kinds go to the hook installed before). Idempotent.
void storage_variant_install();
