// What the embryo tests share: a content kind of their own in the registry's
// "army" row (its own item "items" in both forms), the process-wide state
// reset around each test, and the binary form of folders.
#pragma once

#include "game/army/embryo.h"
#include "game/army/pregen.h"
#include "game/atoms/atom_registry.h"
#include "game/location/location_embryos.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace embryotest {

// Reports kArmy from both save forms, so what it writes is read back through the factory
// registered for that kind. Its only state is one string, and generation and spawning return
// nothing, which keeps tests built on it to saving and loading.
class kind_c final : public embryo_c {
public:
    kind_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}
    std::uint32_t save(servlib::storage_folder_c& folder) const override {
        folder.add(new servlib::storage_str_c("items", items.c_str()));
        return kArmy;
    }
    std::uint32_t save_text(servlib::block_par_c& block) const override {
        // Each char is widened to one UTF-16 unit without decoding, so items must stay ASCII to
        // survive the text form.
        block.add_par(u"items", std::u16string(items.begin(), items.end()).c_str());
        return kArmy;
    }
    void init(const servlib::storage_folder_c& folder) override {
        embryo_c::init(folder);
        items = folder.get_str("items").c_str();
    }
    void init_text(const servlib::block_par_c& block) override {
        embryo_c::init_text(block);
        const servlib::bp_str_t* text = block.get_par(u"items");
        // A missing "items" gives an empty string, so a value from an earlier init does not
        // linger.
        items = text != nullptr ? servlib::str_template_c<char>(*text).c_str() : "";
    }
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s&, servlib::storage_folder_c&,
                                          std::uint32_t, const char*) override {
        return nullptr;
    }
    void bind_spawn_point(embryo_world_record_s&, pregen_c*, embryo_instance_s&) override {}
    client_c* spawn(embryo_world_record_s&, pregen_c*, game_location_c&, embryo_instance_s&) override {
        return nullptr;
    }
    embryo_c* get_army_embryo() override { return this; }
    std::string items;
};

inline std::unique_ptr<embryo_c> make_kind(std::uint32_t uid, std::uint32_t wuid) {
    return std::make_unique<kind_c>(uid, wuid);
}

class EmbryoFixture : public ::testing::Test {
protected:
    // Registering a factory returns the one it replaces, which is kept so that TearDown can put it
    // back.
    void SetUp() override {
        embryo_rng_reset();
        previous_ = atom_register_embryo_factory(embryo_c::kArmy, &make_kind);
    }
    // Only the army factory is restored to its earlier value. The box and location list factories
    // are set to null, so a test may install them without passing them on to the next one.
    void TearDown() override {
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        // What army_install_embryos installs.
        atom_register_embryo_factory(embryo_c::kBox, nullptr);
        set_location_embryo_list_factory(nullptr);
        embryo_rng_reset();
    }

private:
    embryo_factory_t previous_ = nullptr;
};

// Copies the bytes out of the stream, whose storage ends with this call. A failed save is reported
// but does not stop the test.
inline std::vector<std::uint8_t> Binary(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

// The pointer returned is not null even when the load fails, so callers may dereference it at
// once.
inline std::unique_ptr<servlib::storage_folder_c> FromBinary(const std::vector<std::uint8_t>& bytes) {
    auto folder = std::make_unique<servlib::storage_folder_c>();
    servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(folder->load(in, 0));
    return folder;
}

// The names of a folder's children, in order, joined with ' '.
inline std::string Keys(const servlib::storage_folder_c& folder) {
    std::string keys;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        if (i != 0) keys += ' ';
        keys += folder.get(i)->name().c_str();
    }
    return keys;
}

// Files the core opens by name, held in memory.
class memory_files_c final : public servlib::servfile_c {
public:
    // The handle is the address of the string inside the map. Map nodes do not move, so it
    // outlives later insertions but not the removal or replacement of its own entry.
    void* open(const char* name) override {
        const auto it = files.find(name);
        return it != files.end() ? &it->second : nullptr;
    }
    // Nothing to release: the map owns the contents.
    void close(void*) override {}
    std::uint32_t size(void* handle) override {
        return static_cast<std::uint32_t>(static_cast<std::string*>(handle)->size());
    }
    const void* buffer(void* handle) override { return static_cast<std::string*>(handle)->data(); }
    std::map<std::string, std::string> files;
};

}  // namespace embryotest
