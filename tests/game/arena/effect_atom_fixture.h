// Effect atoms for the tests of units that carry them: an animated atom
// kind that logs every animation it is asked to play ("name:animation"),
// installed as the "dynamic" kind for a scope, and its definitions.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_registry.h"
#include "game/core/module_core.h"

namespace effecttest {

inline std::vector<std::string>& played() {
    static std::vector<std::string> log;
    return log;
}

class effect_atom_c final : public atom_animated_c {
public:
    explicit effect_atom_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
        kind_ = static_cast<std::uint32_t>(atom_kind_index("dynamic"));
        flags |= ATOM_CONSTRUCTED;
        for (int i = 0; i < 16; ++i) matrix_[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override { ++starts; }
    bool play_animation(const char* name, bool, bool) override {
        played().push_back(std::string(this->name().c_str()) + ":" + name);
        return true;
    }
    void set_transform_matrix(const float m[16]) override { std::memcpy(matrix_, m, sizeof matrix_); }
    const float* get_matrix() override { return matrix_; }
    void update_attachments() override {}
    float matrix_[16];
    int starts = 0;
};

// The "dynamic" kind makes effect atoms while the scope lives; define()
// registers a definition of that kind in the core's atom data.
class effect_kind_scope_c {
public:
    effect_kind_scope_c() : saved_(atom_register_kind(kind(), &make)) { played().clear(); }
    ~effect_kind_scope_c() { atom_register_kind(kind(), saved_); }
    effect_kind_scope_c(const effect_kind_scope_c&) = delete;
    effect_kind_scope_c& operator=(const effect_kind_scope_c&) = delete;
    static void define(const char* name) {
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("dynamic")));
        definition->add(main);
        g_core->atoms.insert_owned(name, definition.release());
    }

private:
    static std::uint32_t kind() { return static_cast<std::uint32_t>(atom_kind_index("dynamic")); }
    static atom_c* make(const atom_create_params_s& params) { return new effect_atom_c(params); }
    atom_factory_t saved_;
};

}  // namespace effecttest
