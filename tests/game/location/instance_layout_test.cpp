// Static atoms and the instance layout over real meshes: groups made by a
// rebuild (split from the end, lone models alone), a group dissolved when one
// member goes, the "instlayout" record read, damaged ones refused whole,
// the rebuild countdown after moves, and the static atom's own mesh,
// offline switch and saved "offsb".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/debug_draw.h"
#include "game/core/game_ui_port.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/atom_static.h"
#include "game/atoms/attachment.h"
#include "game/atoms/mutator.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/instance_layout.h"
#include "tests/engine/input/log_capture.h"
#include "tests/engine/qvt/scene/heap_light_world.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/world_fixture.h"
#include "tools/colmesh/colmesh_tool.h"

namespace {

const char* const kInstanceLayoutObj = "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

class InstanceLayoutTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        core = worldtest::world_test_begin();
        Write("rock.cms", kInstanceLayoutObj);
        Write("tree.cms", kInstanceLayoutObj);
        // A mesh with its own collision file beside it, and a named one.
        Write("stone.cms", kInstanceLayoutObj);
        std::string error;
        ASSERT_TRUE(ColMeshToolBuild({{2, kInstanceLayoutObj, "stone"}}, root_ + "collision_stone.cms", error)) << error;
        ASSERT_TRUE(ColMeshToolBuild({{2, kInstanceLayoutObj, "named"}}, root_ + "stonecol.cms", error)) << error;
        Start();
        SceneClassRegistry().DeleteAll();
        // The classes the location's render side registers by these names.
        new SceneObjectClass_StaticMesh_c("smesh");
        new SceneObjectClass_StaticMesh_c("scamcoll");
        new SceneObjectClass_StaticMesh_c("land");
        new SceneObjectClass_InstancedMesh_c();
        saved_static_ = atom_kind_factory(ATOM_KIND_STATIC);
        saved_land_ = atom_kind_factory(ATOM_KIND_LAND);
        atom_static_install();
    }
    void TearDown() override {
        SetGameUiExists(false);
        location.reset();
        definitions.clear();
        atom_register_kind(ATOM_KIND_STATIC, saved_static_);
        atom_register_kind(ATOM_KIND_LAND, saved_land_);
        SceneClassRegistry().DeleteAll();
        worldtest::world_test_end();
        MeshFilesTest::TearDown();
    }

    // A definition named name of class "static" showing model.
    servlib::storage_folder_c* definition(const char* name, const char* model, bool instanced) {
        servlib::storage_folder_c* main = nullptr;
        definitions.push_back(worldtest::make_definition(name, "static", &main));
        if (model != nullptr) main->add(new servlib::storage_str_c("model", servlib::str_c(model)));
        if (instanced) main->add(new servlib::storage_int_c("instanced", 1));
        return definitions.back().get();
    }
    // A static atom of the definition at (x, z) in the location.
    atom_static_c* place(servlib::storage_folder_c* def, std::uint32_t uid, float x, float z) {
        atom_c* atom = atom_c::create(location.get(), uid, servlib::str_c(def->name().c_str()), def, nullptr, nullptr,
                                      nullptr);
        auto* result = dynamic_cast<atom_static_c*>(atom);
        EXPECT_NE(result, nullptr);
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
        location->insert_atom(atom, m);
        return result;
    }
    std::vector<atom_static_c*> place_rocks(std::uint32_t count, std::uint32_t first_uid) {
        servlib::storage_folder_c* def = definition("rock_def", "rock.cms", true);
        std::vector<atom_static_c*> rocks;
        for (std::uint32_t i = 0; i < count; ++i)
            rocks.push_back(place(def, first_uid + i, 1.0f + 0.5f * static_cast<float>(i % 10), 2.0f));
        return rocks;
    }

    ModuleCore_c* core = nullptr;
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;

private:
    atom_factory_t saved_static_ = nullptr;
    atom_factory_t saved_land_ = nullptr;
};

// An attachment that keeps the frame it was last updated with.
class frame_attachment_c final : public attachment_base_c {
public:
    static attachment_base_c* make() { return new frame_attachment_c; }
    void update(const float*, const attachment_context_s& context) override { last_frame() = context.frame; }
    void release(bool) override {}
    void reset() override {}
    int kind() const override { return ATTACHMENT_PARTICLE; }
    static float& last_frame() {
        static float frame = -1.0f;
        return frame;
    }
};

// The bytes of a "desc" / "uids" item.
servlib::storage_file_c* layout_item(const char* key, const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    return new servlib::storage_file_c(key, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::unique_ptr<servlib::storage_folder_c> layout_folder(const std::vector<std::uint32_t>& desc,
                                                         const std::vector<std::uint32_t>& uids) {
    auto folder = std::make_unique<servlib::storage_folder_c>("instlayout");
    folder->add(layout_item("desc", desc));
    folder->add(layout_item("uids", uids));
    return folder;
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

TEST_F(InstanceLayoutTest, RebuildSplitsGroupsFromTheEnd) {
    const std::vector<atom_static_c*> rocks = place_rocks(25, 100);
    atom_static_c* tree = place(definition("tree_def", "tree.cms", true), 200, 3.0f, 3.0f);
    instance_layout_c& layout = location->instance_layout();
    layout.rebuild(*location);
    // 25 = 1 + 12 + 12: the last 12 split off first, then the next 12; the
    // first atom and the lone tree stay on their own.
    EXPECT_EQ(layout.record_count(), 24);
    EXPECT_EQ(layout.model_count(), 2u);
    EXPECT_EQ(rocks[0]->flags & ATOM_INSTANCED, 0u);
    EXPECT_NE(rocks[0]->own_mesh(), nullptr);
    EXPECT_EQ(tree->flags & ATOM_INSTANCED, 0u);
    EXPECT_EQ(layout.find_record(200), nullptr);
    for (std::uint32_t i = 1; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(rocks[i]->flags & ATOM_INSTANCED, 0u);
        EXPECT_EQ(rocks[i]->own_mesh(), nullptr);
        const bool first = i == 1 || i == 13;
        EXPECT_EQ((rocks[i]->flags & ATOM_INSTANCE_RESPONSIBLE) != 0, first);
        const instance_record_s* record = layout.find_record(100 + i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->previous == nullptr, first);
        EXPECT_EQ(record->next == nullptr, i == 12 || i == 24);
        EXPECT_EQ(record->atom.get<atom_c>(), rocks[i]);
    }
    EXPECT_EQ(rocks[1]->shared_mesh(), rocks[12]->shared_mesh());
    EXPECT_EQ(rocks[13]->shared_mesh(), rocks[24]->shared_mesh());
    EXPECT_NE(rocks[1]->shared_mesh(), rocks[13]->shared_mesh());
    EXPECT_EQ(rocks[1]->shared_mesh()->copyCount, 12);
    EXPECT_EQ(rocks[1]->shared_mesh()->owners.size(), 12u);
    // Groups in the order made: the first split (13..24), then 1..12.
    EXPECT_EQ(layout.model_at(0)->mesh, rocks[13]->shared_mesh());
    const instance_model_s* model_a = layout.model_at(1);
    EXPECT_EQ(model_a->mesh, rocks[1]->shared_mesh());
    EXPECT_EQ(model_a->references, 13u);
    EXPECT_STREQ(model_a->name.c_str(), "rock.cms");
    // An instanced atom stands where its copy stands.
    float p[4];
    rocks[3]->get_position(p);
    EXPECT_EQ(p[0], 2.5f);
    EXPECT_EQ(p[2], 2.0f);

    // Removing one member dissolves its whole group: each draws alone again.
    location->remove_atom(rocks[5], true);
    EXPECT_EQ(layout.record_count(), 12);
    for (std::uint32_t i = 1; i <= 12; ++i) {
        if (i == 5) continue;
        EXPECT_EQ(rocks[i]->flags & (ATOM_INSTANCED | ATOM_INSTANCE_ADDED), 0u) << i;
        ASSERT_NE(rocks[i]->own_mesh(), nullptr) << i;
        EXPECT_EQ(rocks[i]->own_mesh()->world._41, rocks[i]->get_matrix()[12]);
    }
    EXPECT_NE(rocks[13]->flags & ATOM_INSTANCED, 0u);
    EXPECT_EQ(model_a->references, 1u);
}

// A rebuild over standing groups: members join again without an own mesh in
// between, and one that was instanced but is now left out (the thirteenth rock
// makes the split leave the first alone) draws its own mesh where its copy
// stood, back in the world. A third rebuild changes nothing.
TEST_F(InstanceLayoutTest, ARebuildOverStandingGroupsGivesTheMemberLeftOutItsOwnMeshBack) {
    // A scene world to stand in: the meshes' tiles are those it links them to.
    auto* world = new scene_test::HeapLightWorld;
    world->Setup(16, 1, 16);
    g_currentSceneWorld = world;
    std::vector<atom_static_c*> rocks = place_rocks(12, 100);
    for (atom_static_c* rock : rocks) rock->add_to_world(nullptr);
    ASSERT_FALSE(rocks[0]->own_mesh()->range.empty);
    instance_layout_c& layout = location->instance_layout();
    layout.rebuild(*location);
    ASSERT_EQ(layout.record_count(), 12);
    ASSERT_NE(rocks[0]->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    rocks.push_back(place(definitions.back().get(), 112, 6.0f, 2.0f));
    rocks.back()->add_to_world(nullptr);
    ASSERT_EQ(rocks[12]->flags & ATOM_INSTANCED, 0u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        layout.rebuild(*location);
        EXPECT_EQ(layout.record_count(), 12);
        EXPECT_EQ(layout.find_record(100), nullptr);
        EXPECT_EQ(rocks[0]->flags & (ATOM_INSTANCED | ATOM_INSTANCE_ADDED), 0u);
        ASSERT_NE(rocks[0]->own_mesh(), nullptr);
        EXPECT_EQ(rocks[0]->own_mesh()->world._41, 1.0f);
        EXPECT_EQ(rocks[0]->own_mesh()->world._43, 2.0f);
        EXPECT_NE(rocks[0]->flags & ATOM_IN_WORLD, 0u);
        EXPECT_EQ(rocks[0]->own_mesh()->objectFlags & SceneFlag_Disabled, 0u);
        for (std::size_t i = 1; i < rocks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NE(rocks[i]->flags & ATOM_INSTANCED, 0u);
            EXPECT_EQ(rocks[i]->own_mesh(), nullptr);
            EXPECT_EQ((rocks[i]->flags & ATOM_INSTANCE_RESPONSIBLE) != 0, i == 1);
            EXPECT_NE(rocks[i]->flags & ATOM_IN_WORLD, 0u);
            EXPECT_EQ(rocks[i]->shared_mesh(), rocks[1]->shared_mesh());
            float p[4];
            rocks[i]->get_position(p);
            EXPECT_EQ(p[0], i == 12 ? 6.0f : 1.0f + 0.5f * static_cast<float>(i % 10));
        }
        EXPECT_EQ(rocks[1]->shared_mesh()->copyCount, 12);
        EXPECT_EQ(layout.model_count(), 1u);
    }
    location.reset();
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
}

// A group's shared mesh stands where its copies put it: the box it took
// copy by copy is the box a full placement works out (turned and scaled
// copies, whose boxes overlap unevenly), and the world holds it in the
// tiles a fresh move gives, on a first rebuild and on one over standing
// groups.
TEST_F(InstanceLayoutTest, AGroupsMeshTakesTheBoxItsCopiesGive) {
    auto* world = new scene_test::HeapLightWorld;
    world->Setup(16, 1, 16);
    g_currentSceneWorld = world;
    servlib::storage_folder_c* def = definition("rock_def", "rock.cms", true);
    for (std::uint32_t i = 0; i < 40; ++i) {
        atom_c* atom =
            atom_c::create(location.get(), 100 + i, servlib::str_c("rock_def"), def, nullptr, nullptr, nullptr);
        const float turn = 0.37f * static_cast<float>(i), scale = 0.5f + 0.13f * static_cast<float>(i % 7);
        const float c = std::cos(turn) * scale, s = std::sin(turn) * scale;
        const float m[16] = {c, 0, -s, 0, 0, scale, 0, 0, s, 0, c, 0, 2.0f + 0.31f * static_cast<float>(i % 13),
                             0.1f * static_cast<float>(i % 3), 3.0f + 0.27f * static_cast<float>(i % 11), 1};
        location->insert_atom(atom, m);
        atom->add_to_world(nullptr);
    }
    instance_layout_c& layout = location->instance_layout();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        layout.rebuild(*location);
        ASSERT_GE(layout.model_count(), 2u);
        for (std::size_t k = 0; k < layout.model_count(); ++k) {
            SCOPED_TRACE(k);
            atom_engine_instmesh_c* mesh = layout.model_at(k)->mesh;
            ASSERT_NE(mesh, nullptr);
            ASSERT_GE(mesh->copyCount, 2);
            const BoundingBox_t box = mesh->ownBox;
            const TileRange_t range = mesh->range;
            EXPECT_FALSE(range.empty);
            mesh->UpdatePlacement();
            EXPECT_EQ(std::memcmp(&box, &mesh->ownBox, sizeof box), 0);
            world->MoveObject(mesh);
            EXPECT_TRUE(range.Equals(mesh->range));
        }
    }
    location.reset();
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
}

TEST_F(InstanceLayoutTest, ARebuildPastTheRecordSlotsEndsTheGroupThereAndTheRestDrawAlone) {
    // 1366 groups of 12 would need 16392 records. Groups go in the order
    // made: the front twelve (uids 100..111), then the tails from the end
    // back; the last, uids 112..123, finds four free slots.
    const std::vector<atom_static_c*> rocks = place_rocks(12 * 1366, 100);
    instance_layout_c& layout = location->instance_layout();
    worldtest::warnings().clear();
    layout.rebuild(*location);
    EXPECT_EQ(layout.record_count(), 16384);
    EXPECT_TRUE(worldtest::world_warned_with("the instance layout holds at most 16384 atoms; atom 116 draws on its own"));
    for (std::size_t i = 12; i < 24; ++i) {
        SCOPED_TRACE(i);
        const bool in = i < 16;
        EXPECT_EQ((rocks[i]->flags & ATOM_INSTANCED) != 0, in);
        EXPECT_EQ(rocks[i]->own_mesh() == nullptr, in);
        const instance_record_s* record = layout.find_record(static_cast<std::uint32_t>(100 + i));
        EXPECT_EQ(record != nullptr, in);
        if (record != nullptr) {
            EXPECT_EQ(record->next == nullptr, i == 15);
        }
    }
    ASSERT_NE(rocks[12]->shared_mesh(), nullptr);
    EXPECT_EQ(rocks[12]->shared_mesh()->copyCount, 4);
    EXPECT_NE(rocks[12]->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    // Every other group is whole.
    EXPECT_EQ(rocks[0]->shared_mesh()->copyCount, 12);
    EXPECT_EQ(rocks.back()->shared_mesh()->copyCount, 12);
    // Dissolving the short group leaves the others as they are.
    layout.remove_group(112);
    EXPECT_EQ(layout.record_count(), 16380);
    EXPECT_EQ(rocks[13]->flags & ATOM_INSTANCED, 0u);
    EXPECT_NE(rocks[11]->flags & ATOM_INSTANCED, 0u);
}

// What a layout holds, in array order: each record's uid, its neighbours'
// uids (0 for none) and its model's name, then the models' names in order.
std::vector<std::string> layout_snapshot(const instance_layout_c& layout) {
    std::vector<std::string> lines;
    for (std::int32_t k = 0; k < layout.record_count(); ++k) {
        const instance_record_s* r = layout.record_at(k);
        lines.push_back(std::to_string(r->uid) + " " + std::to_string(r->previous ? r->previous->uid : 0) + " " +
                        std::to_string(r->next ? r->next->uid : 0) + " " +
                        (r->model != nullptr ? r->model->name.c_str() : "-"));
    }
    for (std::size_t k = 0; k < layout.model_count(); ++k)
        lines.push_back(std::string("model ") + layout.model_at(k)->name.c_str() + " " +
                        std::to_string(layout.model_at(k)->references));
    return lines;
}

// A layout rebuilt again and again while atoms come and go (more groups,
// then fewer, keys seen before and new) ends each time as a fresh location
// holding the same atoms in the same order ends after its first rebuild.
TEST_F(InstanceLayoutTest, RepeatedRebuildsEndAsAFirstRebuildOfTheSameAtoms) {
    servlib::storage_folder_c* defs[3] = {definition("rock_def", "rock.cms", true),
                                          definition("tree_def", "tree.cms", true),
                                          definition("stone_def", "stone.cms", false)};
    struct placed_s {
        int def;
        float x, z;
    };
    std::map<std::uint32_t, placed_s> where;
    std::mt19937 random(7171);
    std::uint32_t next_uid = 1;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const placed_s p{static_cast<int>(random() % 3), static_cast<float>(random() % 480) / 10.0f,
                             static_cast<float>(random() % 480) / 10.0f};
            where[next_uid] = p;
            place(defs[p.def], next_uid++, p.x, p.z);
        }
    };
    const int added[] = {60, 5, 90, 0, 30, 2};
    const int removed_share[] = {0, 50, 10, 70, 30, 90};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<atom_c*> going;
        for (atom_c* a = location->atom_list_head(ATOM_KIND_STATIC); a != nullptr; a = a->kind_next)
            if (static_cast<int>(random() % 100) < removed_share[round]) going.push_back(a);
        for (atom_c* a : going) {
            where.erase(a->uid());
            location->remove_atom(a, true);
        }
        add(added[round]);
        location->instance_layout().rebuild(*location);

        auto fresh = std::make_unique<worldtest::test_location_c>();
        for (atom_c* a = location->atom_list_head(ATOM_KIND_STATIC); a != nullptr; a = a->kind_next) {
            const placed_s& p = where.at(a->uid());
            atom_c* copy = atom_c::create(fresh.get(), a->uid(), servlib::str_c(defs[p.def]->name().c_str()),
                                          defs[p.def], nullptr, nullptr, nullptr);
            float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.x, 0, p.z, 1};
            fresh->insert_atom(copy, m);
        }
        fresh->instance_layout().rebuild(*fresh);
        const std::vector<std::string> kept = layout_snapshot(location->instance_layout());
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept, layout_snapshot(fresh->instance_layout()));
    }
}

TEST_F(InstanceLayoutTest, LayoutRecordAnswersTheAtoms) {
    // astrs: "tree", "rock"; models: rock (1), tree (0).
    const std::vector<servlib::str_c> astrs{servlib::str_c("tree.cms"), servlib::str_c("rock.cms")};
    auto folder = layout_folder({1, 0}, {5, 0, kNone, 1, 7, 0, 0, kNone, 9, 1, kNone, kNone});
    instance_layout_c& layout = location->instance_layout();
    ASSERT_TRUE(layout.load(astrs, *folder, "loc"));
    EXPECT_EQ(layout.record_count(), 3);
    EXPECT_EQ(layout.array_begin(), 8191);  // centred: 8192 - 3 / 2
    EXPECT_EQ(layout.array_end(), 8194);
    ASSERT_EQ(layout.model_count(), 2u);
    EXPECT_STREQ(layout.model_at(0)->name.c_str(), "rock.cms");
    EXPECT_STREQ(layout.model_at(1)->name.c_str(), "tree.cms");
    EXPECT_EQ(layout.model_at(0)->references, 3u);
    // The lone record: both ends open.
    const instance_record_s* lone = layout.find_record(9);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->previous, nullptr);
    EXPECT_EQ(lone->next, nullptr);
    EXPECT_EQ(layout.find_record(5)->next, layout.find_record(7));
    EXPECT_EQ(layout.find_record(7)->previous, layout.find_record(5));

    // Atoms of the layout take the shared mesh when made; the first of the
    // group is the one that puts it into the world.
    servlib::storage_folder_c* def = definition("rock_def", "rock.cms", true);
    atom_static_c* a5 = place(def, 5, 4.0f, 4.0f);
    atom_static_c* a7 = place(def, 7, 5.0f, 4.0f);
    atom_static_c* a8 = place(def, 8, 6.0f, 4.0f);
    EXPECT_NE(a5->flags & ATOM_INSTANCED, 0u);
    EXPECT_NE(a5->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    EXPECT_NE(a7->flags & ATOM_INSTANCED, 0u);
    EXPECT_EQ(a7->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    EXPECT_EQ(a5->shared_mesh(), a7->shared_mesh());
    EXPECT_EQ(a5->shared_mesh(), layout.model_at(0)->mesh);
    EXPECT_EQ(a5->shared_mesh()->copyCount, 2);
    EXPECT_EQ(a8->flags & ATOM_INSTANCED, 0u);  // not in the layout: its own mesh
    EXPECT_NE(a8->own_mesh(), nullptr);
    bool first = false;
    EXPECT_EQ(layout.lookup(nullptr, 6, first), nullptr);
    EXPECT_EQ(layout.lookup(nullptr, 9, first), layout.model_at(1)->mesh);
    EXPECT_TRUE(first);
}

TEST_F(InstanceLayoutTest, DamagedLayoutsAreRefusedWhole) {
    const std::vector<servlib::str_c> astrs{servlib::str_c("tree"), servlib::str_c("rock")};
    std::vector<std::uint32_t> too_many;
    for (std::uint32_t i = 0; i < 16385; ++i) too_many.insert(too_many.end(), {i + 1, 0, kNone, kNone});
    struct case_s {
        const char* what;
        std::vector<std::uint32_t> desc, uids;
        const char* message;
    } cases[] = {
        {"desc past astrs", {1, 2}, {}, "\"desc\": string index past \"astrs\" 2"},
        {"model past desc", {0}, {5, 1, kNone, kNone}, "\"uids\": model index past \"desc\": 1"},
        {"link out of range", {0}, {5, 0, kNone, 3}, "\"uids\": link out of range at entry 0"},
        {"link not mutual", {0}, {5, 0, kNone, 1, 7, 0, kNone, kNone}, "\"uids\": link not mutual at entry 0"},
        {"cyclic", {0}, {5, 0, 1, 1, 7, 0, 0, 0}, "\"uids\": cyclic group at entry 0"},
        {"uids not ascending", {0}, {7, 0, kNone, kNone, 5, 0, kNone, kNone}, "\"uids\": uid not ascending 5"},
        {"over the array", {0}, too_many, "\"uids\": more entries than the layout holds: 16385"},
    };
    instance_layout_c& layout = location->instance_layout();
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // A good layout first: a refused one leaves nothing of it either.
        ASSERT_TRUE(layout.load(astrs, *layout_folder({0}, {3, 0, kNone, kNone}), "loc"));
        worldtest::warnings().clear();
        EXPECT_FALSE(layout.load(astrs, *layout_folder(c.desc, c.uids), "loc"));
        EXPECT_EQ(layout.record_count(), 0);
        EXPECT_EQ(layout.model_count(), 0u);
        EXPECT_TRUE(worldtest::world_warned_with(std::string("Location loc: \"instlayout\" ") + c.message));
    }
}

TEST_F(InstanceLayoutTest, MovesWithinTwoSecondsRebuildOnce) {
    SetGameUiExists(true);
    const std::vector<atom_static_c*> rocks = place_rocks(4, 10);
    instance_layout_c& layout = location->instance_layout();
    layout.rebuild(*location);
    ASSERT_EQ(layout.record_count(), 4);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3.5f, 0, 2.0f, 1};
    rocks[2]->set_transform_matrix(moved);  // the group dissolves, a rebuild is due in 2 s
    EXPECT_EQ(layout.record_count(), 0);
    core->realtime_timers.update(1.5);
    rocks[1]->set_transform_matrix(moved);  // own mesh now: only asks for a rebuild at the next takt
    location->takt(false, true);              // not the second's tick: not yet
    EXPECT_NE(location->flags & LOCATION_REBUILD_INSTANCING, 0u);
    location->takt(true, true);
    core->realtime_timers.update(1.5);
    EXPECT_EQ(layout.record_count(), 0) << "2 s after the last request, not the first";
    core->realtime_timers.update(0.6);
    EXPECT_EQ(layout.record_count(), 4);
    EXPECT_EQ(location->flags & LOCATION_REBUILD_INSTANCING, 0u);
    EXPECT_TRUE(worldtest::world_warned_with("Instancing rebuilding in game mode"));
}

TEST_F(InstanceLayoutTest, StaticAtomMeshAndOfflineSwitch) {
    SetGameUiExists(true);  // "offline" and "blend" count in the running game
    // "instanced" with "offline" 0: its own mesh, and offline at start.
    servlib::storage_folder_c* main = nullptr;
    definitions.push_back(worldtest::make_definition("rock_off", "static", &main));
    main->add(new servlib::storage_str_c("model", servlib::str_c("rock.cms")));
    main->add(new servlib::storage_int_c("instanced", 1));
    main->add(new servlib::storage_int_c("offline", 0));
    atom_static_c* rock = place(definitions.back().get(), 1, 2.0f, 2.0f);
    EXPECT_EQ(rock->flags & ATOM_INSTANCEABLE, 0u);
    ASSERT_NE(rock->own_mesh(), nullptr);
    EXPECT_NE(rock->flags & ATOM_CONSTRUCTED, 0u);
    EXPECT_FALSE(rock->is_offline());
    rock->start(0);
    EXPECT_TRUE(rock->is_offline()) << "\"offline\" 0 is given: offline at start";
    // -1 is "not given": instancing allowed, online at start; a start with
    // bit 0x1 or 0x10 leaves the atom as it is.
    main->remove("offline");
    main->add(new servlib::storage_int_c("offline", -1));
    atom_static_c* kept = place(definitions.back().get(), 5, 2.0f, 2.0f);
    EXPECT_NE(kept->flags & ATOM_INSTANCEABLE, 0u);
    kept->start(0);
    EXPECT_FALSE(kept->is_offline());
    main->remove("offline");
    main->add(new servlib::storage_int_c("offline", 1));
    atom_static_c* loaded = place(definitions.back().get(), 6, 2.0f, 2.0f);
    loaded->start(0x1);
    EXPECT_FALSE(loaded->is_offline());
    atom_static_c* off = place(definitions.back().get(), 2, 2.0f, 2.0f);
    EXPECT_EQ(off->flags & ATOM_INSTANCEABLE, 0u);
    off->start(0);
    EXPECT_TRUE(off->is_offline());
    EXPECT_NE(off->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(off->offline_word() & (STATIC_OFFLINE | STATIC_OFFLINE_DONE), STATIC_OFFLINE | STATIC_OFFLINE_DONE);

    // An offline atom's step does nothing: its life time stands still.
    off->set_ttl(1.0f);
    core->frame_dt = 0.5;
    off->takt(0.5f, true);
    EXPECT_EQ(off->ttl(), 1.0f);

    // Saved offline, it comes back offline from its record at once.
    servlib::storage_folder_c record("atom");
    ASSERT_TRUE(off->save(nullptr, nullptr, record, 0));
    EXPECT_EQ(record.get_uint("offsb", 0), off->offline_word());
    main->remove("offline");
    atom_static_c* back = place(definitions.back().get(), 3, 2.0f, 2.0f);
    EXPECT_FALSE(back->is_offline());
    back->load(record);
    EXPECT_TRUE(back->is_offline());
    EXPECT_EQ(back->offline_word(), off->offline_word());
    EXPECT_NE(back->flags & ATOM_HIDDEN, 0u);
    // An online atom writes no "offsb"; coming back clears hidden.
    EXPECT_TRUE(back->set_offline(false));
    servlib::storage_folder_c online("atom");
    ASSERT_TRUE(back->save(nullptr, nullptr, online, 0));
    EXPECT_EQ(online.find_item("offsb"), nullptr);
    EXPECT_EQ(back->flags & ATOM_HIDDEN, 0u);

    // No such mesh: the atom has no picture, so its kind cannot make it.
    worldtest::warnings().clear();
    testing_support::LogCapture log;
    servlib::storage_folder_c* ghost = definition("ghost_def", "nothere.cms", false);
    EXPECT_EQ(atom_c::create(location.get(), 4, servlib::str_c("ghost_def"), ghost, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"model not found: nothere.cms"));
    EXPECT_TRUE(worldtest::world_warned_with("Cannot init atom: ( ghost_def, static )"));
}

TEST_F(InstanceLayoutTest, FramesRunOutWithANegativeZeroLifeTime) {
    SetGameUiExists(true);  // the life time is read in the running game
    const attachment_factory_t saved = attachment_register_kind("particle", &frame_attachment_c::make);
    struct case_s {
        float ttl;
        bool removed;
    } cases[] = {{-0.0f, true}, {0.0f, false}};
    std::uint32_t uid = 1;
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::signbit(c.ttl) ? "-0.0" : "+0.0");
        servlib::storage_folder_c* def = definition("lamp_def", "rock.cms", false);
        servlib::storage_folder_c* main = def->find_folder("main");
        main->add(new servlib::storage_float_c("ttl", c.ttl));
        auto* points = new servlib::storage_folder_c("attachments");
        auto* point = new servlib::storage_folder_c("1");
        point->add(new servlib::storage_folder_c("particle"));
        points->add(point);
        def->add(points);
        // The definition as the location file brings it: through the binary
        // storage form, whose float keeps its sign bit.
        servlib::stream_output_memory_c<1024> out;
        ASSERT_TRUE(def->save(out, 0));
        servlib::stream_input_memory_c in(out.data(), out.size());
        auto reread = std::make_unique<servlib::storage_folder_c>();
        ASSERT_TRUE(reread->load(in, 0));
        ASSERT_NE(reread->find_folder("main"), nullptr);
        EXPECT_EQ(std::signbit(reread->find_folder("main")->get_float("ttl", 1.0f)), std::signbit(c.ttl));
        definitions.push_back(std::move(reread));
        atom_static_c* lamp = place(definitions.back().get(), uid++, 1.0f, 1.0f);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(std::signbit(lamp->ttl()), std::signbit(c.ttl));
        // Frames 0..2.5 at 10 a second: a few steps of 0.1 s wrap it.
        lamp->set_mutator(std::make_unique<mutator_frames_c>(10.0f, 0.0f, 2.5f));
        core->frame_dt = 0.1;
        int removed_at = -1;
        bool wrapped = false;
        for (int step = 0; step < 10 && removed_at < 0; ++step) {
            lamp->flags |= ATOM_DRAWN;
            lamp->takt(0.1f, true);
            const auto* frames = dynamic_cast<mutator_frames_c*>(lamp->mutator(7));
            wrapped = wrapped || (frames != nullptr && frame_attachment_c::last_frame() == 0.0f && step > 0);
            if ((lamp->flags & ATOM_REMOVED) != 0) removed_at = step;
        }
        if (c.removed) {
            EXPECT_GT(removed_at, 0) << "not before the frames wrap";
        } else {
            EXPECT_EQ(removed_at, -1);
            EXPECT_TRUE(wrapped);
        }
        location->flush_dead_atoms();
    }
    attachment_register_kind("particle", saved);
}

TEST_F(InstanceLayoutTest, CollisionMeshChoiceOfStaticAndLandAtoms) {
    struct case_s {
        const char* value;  // null: no "colmesh"
        const char* expected;  // "own", "none" or "named"
    };
    const case_s cases[] = {{nullptr, "own"}, {"0", "own"}, {"1", "none"}, {"stonecol.cms", "named"}};
    std::uint32_t uid = 1;
    for (const char* kind : {"static", "land"}) {
        const ColMesh_t* own = nullptr;
        const ColMesh_t* named = nullptr;
        for (const case_s& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + (c.value != nullptr ? c.value : "absent"));
            servlib::storage_folder_c* main = nullptr;
            definitions.push_back(worldtest::make_definition("stone_def", kind, &main));
            main->add(new servlib::storage_str_c("model", servlib::str_c("stone.cms")));
            if (c.value != nullptr) main->add(new servlib::storage_str_c("colmesh", servlib::str_c(c.value)));
            atom_c* atom = atom_c::create(location.get(), uid++, servlib::str_c("stone_def"),
                                          definitions.back().get(), nullptr, nullptr, nullptr);
            auto* stone = dynamic_cast<atom_motionless_c*>(atom);
            ASSERT_NE(stone, nullptr);
            location->insert_atom(atom, nullptr);
            ASSERT_NE(stone->own_mesh(), nullptr);
            const ColMesh_t* mesh = stone->own_mesh()->colMesh;
            if (std::strcmp(c.expected, "none") == 0) {
                EXPECT_EQ(mesh, nullptr);
                EXPECT_FALSE(stone->is_animated());
                continue;
            }
            ASSERT_NE(mesh, nullptr);
            EXPECT_TRUE(stone->is_animated());
            const ColMesh_t*& seen = std::strcmp(c.expected, "own") == 0 ? own : named;
            if (seen == nullptr) seen = mesh;
            EXPECT_EQ(mesh, seen) << "absent and \"0\" both take the mesh's own";
        }
        EXPECT_NE(own, named);
    }
}

TEST_F(InstanceLayoutTest, LandAtomSavesItsOfflineFlagBits) {
    servlib::storage_folder_c* main = nullptr;
    definitions.push_back(worldtest::make_definition("hill_def", "land", &main));
    main->add(new servlib::storage_str_c("model", servlib::str_c("rock.cms")));
    const auto make = [&](std::uint32_t uid) {
        atom_c* atom = atom_c::create(location.get(), uid, servlib::str_c("hill_def"), definitions.back().get(), nullptr,
                                      nullptr, nullptr);
        location->insert_atom(atom, nullptr);
        return dynamic_cast<atom_land_c*>(atom);
    };
    atom_land_c* hill = make(1);
    ASSERT_NE(hill, nullptr);
    EXPECT_EQ(hill->kind(), ATOM_KIND_LAND);
    hill->flags |= COLSHAPE_ACTIVE;
    EXPECT_TRUE(hill->set_offline(true));
    EXPECT_FALSE(hill->set_offline(true));  // already offline
    EXPECT_EQ(hill->flags & ATOM_LAND_OFFSB_MASK, ATOM_LAND_OFFSB_MASK);
    EXPECT_EQ(hill->flags & COLSHAPE_ACTIVE, 0u);
    EXPECT_NE(hill->flags & ATOM_HIDDEN, 0u);
    servlib::storage_folder_c record("atom");
    ASSERT_TRUE(hill->save(nullptr, nullptr, record, 0));
    EXPECT_EQ(record.get_uint("offsb", 0), ATOM_LAND_OFFSB_MASK);
    // Loaded back offline at once, with the saved enabled bit.
    atom_land_c* back = make(2);
    back->load(record);
    EXPECT_TRUE(back->is_offline());
    EXPECT_NE(back->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(back->flags & ATOM_LAND_OFFSB_MASK, ATOM_LAND_OFFSB_MASK);
    // Online again: the enabled bit comes back, the transition bit goes.
    EXPECT_TRUE(back->set_offline(false));
    EXPECT_NE(back->flags & COLSHAPE_ACTIVE, 0u);
    EXPECT_EQ(back->flags & (ATOM_LAND_OFFLINE | ATOM_LAND_OFFLINE_DONE | ATOM_HIDDEN), 0u);
    servlib::storage_folder_c online("atom");
    ASSERT_TRUE(back->save(nullptr, nullptr, online, 0));
    EXPECT_EQ(online.find_item("offsb"), nullptr);
}

TEST_F(InstanceLayoutTest, LosingTheLoadedLayoutsMeshInTheRunningGameIsAnError) {
    const std::vector<servlib::str_c> astrs{servlib::str_c("rock.cms")};
    for (const bool game : {true, false}) {
        SCOPED_TRACE(game ? "running game" : "editor");
        SetGameUiExists(game);
        location = std::make_unique<worldtest::test_location_c>();
        instance_layout_c& layout = location->instance_layout();
        ASSERT_TRUE(layout.load(astrs, *layout_folder({0}, {5, 0, kNone, 1, 7, 0, 0, kNone}), "loc"));
        servlib::storage_folder_c* def = definition("rock_def", "rock.cms", true);
        atom_static_c* a5 = place(def, 5, 4.0f, 4.0f);
        atom_static_c* a7 = place(def, 7, 5.0f, 4.0f);
        ASSERT_NE(a5->flags & ATOM_INSTANCED, 0u);
        EXPECT_EQ((a5->flags & ATOM_INSTANCE_REQUIRED) != 0, game);
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        layout.remove_group(5);
        EXPECT_EQ(a5->flags & ATOM_INSTANCED, 0u);
        EXPECT_EQ(a7->flags & ATOM_INSTANCED, 0u);
        if (game) {
            // No picture until the location rebuilds its instancing.
            EXPECT_TRUE(worldtest::world_warned_with("Instanced mesh has destroyed in game mode: rock_def / rock.cms"));
            EXPECT_EQ(a5->own_mesh(), nullptr);
            EXPECT_EQ(a7->own_mesh(), nullptr);
            double remaining = 0.0;
            ASSERT_TRUE(core->realtime_timers.get_remaining(&layout, 0, remaining));
            EXPECT_DOUBLE_EQ(remaining, 2.0);
        } else {
            EXPECT_FALSE(worldtest::world_warned_with("Instanced mesh has destroyed"));
            EXPECT_NE(a5->own_mesh(), nullptr);
            EXPECT_NE(a7->own_mesh(), nullptr);
        }
        location.reset();
    }
}

// Counts the triangles the debug drawing puts, with the first one's corner.
class colmesh_recorder_c final : public debug_draw_port_c {
public:
    void triangle(const float a[4], const float[4], const float[4], std::uint32_t) override {
        if (triangles++ == 0) std::memcpy(first, a, sizeof first);
    }
    void set_world(const debug_matrix_s& world) override { last_world = world; }
    int triangles = 0;
    float first[4] = {};
    debug_matrix_s last_world = debug_matrix_s::identity();
};

TEST_F(InstanceLayoutTest, CollisionMeshDebugDrawingOfMotionlessAtoms) {
    colmesh_recorder_c recorder;
    set_debug_draw_port(&recorder);
    struct case_s {
        const char* kind;
        const char* colmesh;  // null: the mesh's own
        int triangles;
    };
    const case_s cases[] = {{"static", nullptr, 1}, {"static", "1", 0}, {"land", nullptr, 1}, {"land", "stonecol.cms", 1}};
    std::uint32_t uid = 1;
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.colmesh != nullptr ? c.colmesh : "own"));
        servlib::storage_folder_c* main = nullptr;
        definitions.push_back(worldtest::make_definition("stone_def", c.kind, &main));
        main->add(new servlib::storage_str_c("model", servlib::str_c("stone.cms")));
        if (c.colmesh != nullptr) main->add(new servlib::storage_str_c("colmesh", servlib::str_c(c.colmesh)));
        atom_c* atom = atom_c::create(location.get(), uid++, servlib::str_c("stone_def"), definitions.back().get(),
                                      nullptr, nullptr, nullptr);
        ASSERT_NE(atom, nullptr);
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 6.0f, 0, -3.0f, 1};
        location->insert_atom(atom, m);
        recorder.triangles = 0;
        atom->draw_colmesh();
        EXPECT_EQ(recorder.triangles, c.triangles);
        if (c.triangles > 0) {
            EXPECT_EQ(recorder.last_world.m[3][0], 6.0f);
            EXPECT_EQ(recorder.last_world.m[3][2], -3.0f);
        }
    }
    // An instanced atom draws nothing of its own.
    const std::vector<atom_static_c*> rocks = place_rocks(3, 100);
    location->instance_layout().rebuild(*location);
    ASSERT_NE(rocks[1]->flags & ATOM_INSTANCED, 0u);
    recorder.triangles = 0;
    rocks[1]->draw_colmesh();
    EXPECT_EQ(recorder.triangles, 0);
    set_debug_draw_port(nullptr);
}

TEST_F(InstanceLayoutTest, AViewShiftMovesTheMeshObjectOnce) {
    // Two rocks share a mesh that the first puts into the world; the lone
    // tree draws its own.
    const std::vector<atom_static_c*> rocks = place_rocks(2, 100);
    atom_static_c* tree = place(definition("tree_def", "tree.cms", true), 200, 3.0f, 3.0f);
    location->instance_layout().rebuild(*location);
    ASSERT_EQ(tree->flags & ATOM_INSTANCED, 0u);
    ASSERT_NE(rocks[0]->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    ASSERT_EQ(rocks[1]->flags & ATOM_INSTANCE_RESPONSIBLE, 0u);
    tree->update_view(1.0f, 2.0f, 3.0f);
    EXPECT_FLOAT_EQ(tree->own_mesh()->world._41, 4.0f);
    EXPECT_FLOAT_EQ(tree->own_mesh()->world._42, 2.0f);
    EXPECT_FLOAT_EQ(tree->own_mesh()->world._43, 6.0f);
    SceneObject_c* shared = rocks[0]->shared_mesh();
    const float shared_z = shared->world._43;
    rocks[1]->update_view(0.0f, 0.0f, 5.0f);  // not responsible: nothing moves
    EXPECT_FLOAT_EQ(shared->world._43, shared_z);
    rocks[0]->update_view(0.0f, 0.0f, 5.0f);
    EXPECT_FLOAT_EQ(shared->world._43, shared_z + 5.0f);
}

TEST_F(InstanceLayoutTest, TheFourthLightValueIsTheDrawnInstancesMipBias) {
    const float params[4] = {-0.5f, -0.2f, -0.3f, -0.6f};
    // Two rocks share one instance; the lone tree keeps its own.
    const std::vector<atom_static_c*> rocks = place_rocks(2, 100);
    atom_static_c* tree = place(definition("tree_def", "tree.cms", true), 200, 3.0f, 3.0f);
    location->instance_layout().rebuild(*location);
    ASSERT_NE(rocks[1]->flags & ATOM_INSTANCED, 0u);
    // Joining the location gave it the location's default fourth bias.
    EXPECT_FLOAT_EQ(tree->own_mesh()->instance->mipBias, -0.5f);
    tree->set_light_params(params);
    EXPECT_FLOAT_EQ(tree->own_mesh()->instance->mipBias, -0.6f);
    rocks[1]->set_light_params(params);
    EXPECT_FLOAT_EQ(rocks[0]->shared_mesh()->instance->mipBias, -0.6f);
    // A land atom's land object.
    servlib::storage_folder_c* main = nullptr;
    definitions.push_back(worldtest::make_definition("hill_def", "land", &main));
    main->add(new servlib::storage_str_c("model", servlib::str_c("rock.cms")));
    atom_c* hill = atom_c::create(location.get(), 300, servlib::str_c("hill_def"), definitions.back().get(), nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(hill, nullptr);
    location->insert_atom(hill, nullptr);
    const float dim[4] = {0.0f, 0.0f, 0.0f, -0.25f};
    hill->set_light_params(dim);
    EXPECT_FLOAT_EQ(static_cast<atom_land_c*>(hill)->own_mesh()->instance->mipBias, -0.25f);
}

}  // namespace
