// A logic unit's binding to its map object's client from the unit's side:
// attaching (with and without the object's own variables), unbinding when
// the client goes (units made for their map object go with it, others
// stay), rebinding a bound unit, and the placed object of a unit that holds
// a stored id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

class UnitBindingTest : public clienttest::map_client_test_c {
protected:
    logic_unit_c* add_unit(const char* name, std::uint32_t flags) {
        auto unit = std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name));
        unit->set_flags(flags);
        unit->set_location(servlib::storage_name_t("fieldmap"));
        return session->registry.insert_unit(std::move(unit));
    }
    client_c* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        auto* c = clienttest::add_client<client_c>(*map, *definition, kind, uid);
        c->position[0] = x;
        c->position[2] = z;
        return c;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < session->registry.count(); ++i)
            out.emplace_back(session->registry.at(i)->name().c_str());
        return out;
    }
};

TEST_F(UnitBindingTest, AttachingBindsBothWaysAndOnlyTheLoudFormImportsTheArmysTexts) {
    auto* vars = new servlib::storage_folder_c("vars");
    vars->add(new servlib::storage_str_c("greeting", servlib::str_c("hail")));
    definition->add(vars);
    const bool ui_before = GameUiExists();
    if (!core->ui) core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    struct {
        const char* name;
        bool quiet;
    } cases[] = {{"loud", false}, {"quiet", true}};
    std::uint32_t uid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_unit_c* unit = add_unit(c.name, logic_unit_c::kClientUid);
        unit->set_stored_uid(99);
        client_c* client = add(3, ++uid, 5.0f, 7.0f);
        if (c.quiet)
            unit->attach_client_quiet(client);
        else
            unit->attach_client(client);
        EXPECT_EQ(unit->client(), client);
        EXPECT_EQ(client->unit, unit);
        EXPECT_EQ(unit->flags() & (logic_unit_c::kBound | logic_unit_c::kPlaced | logic_unit_c::kClientUid),
                  logic_unit_c::kBound | logic_unit_c::kPlaced);
        EXPECT_EQ(unit->position()[0], 5.0f);
        EXPECT_EQ(unit->position()[2], 7.0f);
        EXPECT_EQ(unit->vars().find("greeting") != nullptr, !c.quiet);
    }
    SetGameUiExists(ui_before);
    // A null client binds nothing.
    logic_unit_c* loose = add_unit("loose", 0);
    loose->attach_client(nullptr);
    EXPECT_EQ(loose->flags() & logic_unit_c::kBound, 0u);
}

// Only a unit that stands for its map object alone (made at run time, or
// bound by id) goes when the client does; the others keep their order.
TEST_F(UnitBindingTest, AClientsEndTakesAlongTheUnitsMadeForItsMapObject) {
    struct {
        const char* name;
        std::uint32_t flags;
        bool goes;
    } cases[] = {
        {"b_runtime", logic_unit_c::kRuntime, true},
        {"c_by_id", logic_unit_c::kBoundById, true},
        {"d_stored", 0, false},
    };
    add_unit("a_first", 0);
    add_unit("e_last", 0);
    std::uint32_t uid = 30;
    std::vector<std::string> expected = names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_unit_c* unit = add_unit(c.name, c.flags);
        client_c* client = add(3, ++uid, 1.0f, 1.0f);
        unit->attach_client(client);
        std::unique_ptr<client_base_c> gone = client->atom->take_client();
        gone.reset();
        EXPECT_EQ(session->registry.find_by_id(c.name, false) != nullptr, !c.goes);
        if (!c.goes) {
            EXPECT_EQ(unit->client(), nullptr);
            EXPECT_EQ(unit->flags() & logic_unit_c::kBound, 0u);
            expected = names();
        }
        EXPECT_EQ(names(), expected);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a_first", "d_stored", "e_last"}));

    // Unbinding by the unit itself: the client forgets it; a unit made at
    // run time leaves its registry at once.
    logic_unit_c* made = add_unit("f_made", logic_unit_c::kRuntime);
    client_c* client = add(3, 50, 0.0f, 0.0f);
    made->attach_client(client);
    made->detach_client();
    EXPECT_EQ(client->unit, nullptr);
    EXPECT_EQ(session->registry.find_by_id("f_made", false), nullptr);
    // A unit its registry does not hold stays whatever its flags.
    logic_unit_c outside(&session->registry);
    outside.attach_client(client);
    outside.detach_client();
    EXPECT_EQ(outside.client(), nullptr);
    EXPECT_EQ(client->unit, nullptr);
}

// Rebinding a unit still bound (flag 0x10) moves it: the old client forgets
// it and the unit lives on, to go with its new client.
TEST_F(UnitBindingTest, ABoundUnitMovesToANewClientAndLivesOn) {
    logic_unit_c* unit = add_unit("mover", logic_unit_c::kRuntime);
    client_c* first = add(3, 60, 0.0f, 0.0f);
    client_c* second = add(3, 61, 4.0f, 0.0f);
    unit->attach_client(first);
    unit->attach_client(second);
    EXPECT_EQ(first->unit, nullptr);
    EXPECT_EQ(second->unit, unit);
    ASSERT_EQ(session->registry.find_by_id("mover", false), unit);
    EXPECT_EQ(unit->position()[0], 4.0f);

    std::unique_ptr<client_base_c> gone = first->atom->take_client();
    gone.reset();
    EXPECT_EQ(session->registry.find_by_id("mover", false), unit);
    gone = second->atom->take_client();
    gone.reset();
    EXPECT_EQ(session->registry.find_by_id("mover", false), nullptr);
}

TEST_F(UnitBindingTest, APlacedObjectIsTheMapObjectOfTheStoredIdInTheUnitsLocation) {
    session->known = map.get();
    client_c* client = add(3, 70, 0.0f, 0.0f);
    atom_c* atom = client->atom;
    struct {
        const char* name;
        std::uint32_t flags;
        std::uint32_t uid;
        const char* location;
        bool found;
    } cases[] = {
        {"held", logic_unit_c::kBoundById | logic_unit_c::kClientUid, 70, "fieldmap", true},
        {"no_id_held", logic_unit_c::kBoundById, 70, "fieldmap", false},
        {"other_uid", logic_unit_c::kClientUid, 71, "fieldmap", false},
        {"elsewhere", logic_unit_c::kClientUid, 70, "othermap", false},
        {"untagged", logic_unit_c::kClientUid, 70, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_unit_c* unit = add_unit(c.name, c.flags);
        unit->set_stored_uid(c.uid);
        unit->set_location(servlib::storage_name_t(c.location));
        EXPECT_EQ(unit->placed_object(), c.found ? atom : nullptr);
    }
    // Once bound the unit has its client, not a placed object.
    logic_unit_c* held = session->registry.find_by_id("held", false);
    held->attach_client(client);
    EXPECT_EQ(held->placed_object(), nullptr);
    session->known = nullptr;
}

}  // namespace
