// A test atom kind and a test location for the world tests (free of the
// test framework, benches share them): the kind keeps
// its matrix, opacity and colour in plain fields and counts its point
// updates; the location is the base with the two loaders a class must give.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_registry.h"
#include "game/location/game_location.h"
#include "tests/game/location/world_support.h"

namespace worldtest {

class test_atom_c : public atom_c {
public:
    explicit test_atom_c(const atom_create_params_s& params, std::uint32_t kind = 0) : atom_c(params) {
        kind_ = kind;
        const servlib::storage_folder_c* main = main_folder();
        if (main == nullptr || main->get_int("fail", 0) == 0) flags |= ATOM_CONSTRUCTED;
        for (int i = 0; i < 16; ++i) matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    void draw_colmesh() override {}
    void get_position(float out[4]) const override {
        out[0] = matrix[12];
        out[1] = matrix[13];
        out[2] = matrix[14];
        out[3] = 1.0f;
    }
    void add_to_world(void*) override {}
    void remove_from_world(void*) override {}
    void set_transform_matrix(const float m[16]) override { std::memcpy(matrix, m, sizeof matrix); }
    void get_bbox(float out[8]) override { std::memset(out, 0, sizeof(float) * 8); }
    void refresh_in_world() override { ++refreshes; }
    const float* get_matrix() override { return matrix; }
    int get_alpha() override { return alpha; }
    void set_alpha(float a) override { alpha = static_cast<int>(a * 255.0f + 0.5f); }
    std::uint32_t get_color() override { return color | 0xFF000000u; }
    void set_color(std::uint32_t c) override { color = (color & 0xFF000000u) | (c & 0xFFFFFFu); }
    void takt(float, bool) override {}
    void update_info() override {}
    void update_attachments() override {}
    void set_light_params(const float*) override {}
    void start(std::uint32_t start_flags) override { started_with = start_flags; }

    float matrix[16];
    int alpha = 0;
    std::uint32_t color = 0;
    int refreshes = 0;
    std::uint32_t started_with = 0xFFFFFFFFu;  // the flags of the last start; all set: never started
};

// Installs the test kind in the rows of the given kinds for one scope.
class test_kind_scope_c {
public:
    explicit test_kind_scope_c(std::initializer_list<std::uint32_t> kinds) {
        for (std::uint32_t k : kinds) saved_[k] = {true, atom_register_kind(k, &make)};
    }
    ~test_kind_scope_c() {
        for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k)
            if (saved_[k].used) atom_register_kind(k, saved_[k].factory);
    }
    static atom_c* make(const atom_create_params_s& params) {
        const servlib::storage_folder_c* main = params.definition->find_folder("main");
        const std::int32_t kind = atom_kind_index(main->get_str("class").c_str());
        return new test_atom_c(params, static_cast<std::uint32_t>(kind));
    }

private:
    struct saved_s {
        bool used = false;
        atom_factory_t factory = nullptr;
    };
    saved_s saved_[ATOM_KIND_COUNT];
};

class test_location_c final : public game_location_c {
public:
    test_location_c() : game_location_c(nullptr) {}
    ~test_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

// A definition folder named name with "main"/"class" = class_text; extra
// main keys go through the returned main folder.
inline std::unique_ptr<servlib::storage_folder_c> make_definition(const char* name, const char* class_text,
                                                                  servlib::storage_folder_c** main_out = nullptr) {
    auto def = std::make_unique<servlib::storage_folder_c>(name);
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c(class_text)));
    def->add(main);
    if (main_out != nullptr) *main_out = main;
    return def;
}

}  // namespace worldtest
