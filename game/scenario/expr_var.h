// Expression variables: the named game values an expression reads into its
// cache at the start of every evaluation and may write back. Ten kinds,
// created by the name of their storage folder (the kind's prefix).
#pragma once

#include "game/scenario/luselected.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>

class expr_var_c {
public:
    enum kind_e : std::uint32_t {
        kind_herp, kind_lu_var, kind_lu_itm, kind_lu_cp, kind_lu_sc,
        kind_itm_cp, kind_q_var, kind_gvar, kind_rndid, kind_const,
    };
    static constexpr std::uint32_t kKinds = 10;
    // The folder name of each kind.
    static const char* prefix(std::uint32_t kind);

    virtual ~expr_var_c() = default;
    // Writes the value to the game.
    virtual void set(const condition_ctx_s& context, std::int32_t value) = 0;
    // Sets the cache to the default, then to the game's value when one can be
    // read; returns the cache.
    virtual std::int32_t get(const condition_ctx_s& context, std::int32_t default_value) = 0;
    virtual void load(const servlib::storage_folder_c& folder);
    // A new unsorted folder named by the prefix holding "nam" and the kind's
    // keys.
    virtual std::unique_ptr<servlib::storage_folder_c> save() const;
    virtual std::uint32_t kind_id() const = 0;

    const servlib::storage_name_t& name() const { return name_; }
    void set_name(const servlib::storage_name_t& name) { name_ = name; }
    std::int32_t value() const { return value_; }
    void set_cache(std::int32_t value) { value_ = value; }

protected:
    servlib::storage_name_t name_;
    std::int32_t value_ = 0;
};

// A new variable of the kind the folder's name gives (loaded when the folder
// has children), or null for a name that is no prefix.
std::unique_ptr<expr_var_c> expr_var_create(const servlib::storage_folder_c& folder);
// A new variable of the kind with its construction defaults.
std::unique_ptr<expr_var_c> expr_var_create(std::uint32_t kind);

// The constant kind ("con"): reads "c"; an assignment lasts one evaluation.
class expr_var_const_c final : public expr_var_c {
public:
    explicit expr_var_const_c(std::int32_t constant = 0) : constant_(constant) {}
    void set(const condition_ctx_s& context, std::int32_t value) override;
    std::int32_t get(const condition_ctx_s& context, std::int32_t default_value) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    std::uint32_t kind_id() const override { return kind_const; }

private:
    std::int32_t constant_;
};

// The mix applied to a random state word (also the last step of "rnd").
std::uint32_t expr_random_mix(std::uint32_t x);
