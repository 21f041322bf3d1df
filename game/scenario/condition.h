// Conditions: stored predicates in 16 kinds, created by the name of their
// storage folder from a fixed registry (the row is the kind number), asked
// with a condition_ctx_s, saved back to a folder of the same shape.
// condition_complex_c (COMPLEX) combines children with a logic function.
//
// The leaf kinds built here are in condition_kinds.h; those that reach the
// world are registered by game/actions. A row nobody has filled keeps its
// name, and creating one reports "Condition kind not available: %s" and
// yields nothing.
#pragma once

#include "game/scenario/condition_ctx.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

class condition_simple_c {
public:
    enum kind_e : std::uint32_t {
        kind_complex, kind_expr, kind_var, kind_checkitem, kind_quest, kind_qonline, kind_skill, kind_logic,
        kind_actor, kind_platform, kind_script, kind_trapspec, kind_inrad, kind_rnd, kind_cec, kind_keypressed,
    };
    static constexpr std::uint32_t kKinds = 16;
    static const char* kind_name(std::uint32_t kind);

    explicit condition_simple_c(std::uint32_t kind) : kind_(kind) {}
    virtual ~condition_simple_c() = default;
    condition_simple_c(const condition_simple_c&) = delete;
    condition_simple_c& operator=(const condition_simple_c&) = delete;

    virtual bool check(const condition_ctx_s& context) = 0;
    virtual void load(const servlib::storage_folder_c& folder);
    // A new unsorted folder named by the kind; kinds add their keys.
    virtual std::unique_ptr<servlib::storage_folder_c> save() const;
    // Lets the condition subscribe what it listens for on behalf of its
    // owner (quest-change filters); nothing in the base.
    virtual void register_owner(logic_unit_c& owner);

    std::uint32_t kind() const { return kind_; }

private:
    std::uint32_t kind_;
};

using condition_factory_t = std::unique_ptr<condition_simple_c> (*)();
// Fills a registry row whose class lives in another library (the condition
// kinds registered at start-up), or replaces a row of this library's leaf
// kinds (tests); null gives the row back its own kind (none for a row of
// another library). COMPLEX and TRAPSPEC are kept.
void condition_register_kind(std::uint32_t kind, condition_factory_t factory);

// The maker of "SFHIP" conditions: a LOGIC condition with fixed keys that
// reads none when loaded (the library that builds LOGIC installs it).
void condition_register_sfhip(condition_factory_t factory);

// A new condition of that name with its defaults, or null (reported with
// Warning "Action not found: %s" for an unknown name).
std::unique_ptr<condition_simple_c> condition_create_by_name(const char* name);
// condition_create_by_name with the folder's name, then load.
std::unique_ptr<condition_simple_c> condition_create(const servlib::storage_folder_c& folder);

// COMPLEX: OR, AND, XOR, NOR, NAND, XNOR over the children ("lf" 0..5; any
// other value is false), asked in order and only as far as the result is
// open. Nesting deeper than kMaxNesting is left out when loading.
class condition_complex_c final : public condition_simple_c {
public:
    static constexpr int kMaxNesting = 64;

    condition_complex_c() : condition_simple_c(kind_complex) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    void register_owner(logic_unit_c& owner) override;

    std::uint32_t logic_function() const { return function_; }
    void set_logic_function(std::uint32_t f) { function_ = f; }
    void add(std::unique_ptr<condition_simple_c> child) { children_.push_back(std::move(child)); }
    std::size_t count() const { return children_.size(); }
    condition_simple_c* child(std::size_t i) const { return children_[i].get(); }

private:
    std::uint32_t function_ = 0;
    std::vector<std::unique_ptr<condition_simple_c>> children_;
};
