/*
 * Checks how lu_storage_c turns stored unit bodies into live units and back again. Each test
 * builds bodies with small helpers, wraps them in a "lubodies" folder, loads that and then looks
 * at names, flags, locations and variables. The second argument of load_bodies decides the case:
 * true adds to the units already there, false replaces them. Location bodies and clones of a
 * template are covered too.
 */
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "game/core/achtung.h"

#include "tests/game/logic/storage_bytes.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;
using servlib::storage_name_t;

using logictest::binary;

// A stored body as a data file would hold it.
storage_folder_c* body(const char* name, std::uint32_t flags, const char* location, const char* var, std::int32_t value) {
    // The unit is a throwaway without a registry: only its saved folder leaves the function. The
    // pointer is released from its unique_ptr, so the caller has to give it an owner, either a
    // parent folder or a new unique_ptr.
    logic_unit_c unit(nullptr, name);
    unit.set_flags(flags);
    unit.set_location(location);
    auto made = std::make_unique<logic_var_c>(var, 0);
    made->set_int(&unit, value);
    unit.vars().add(std::move(made));
    return unit.save(false).release();
}

storage_folder_c lubodies(std::initializer_list<storage_folder_c*> bodies) {
    storage_folder_c top("lus");
    auto* list = new storage_folder_c("lubodies");
    // Bodies go in as listed, unsorted and with duplicates, so ordering and choosing between them
    // is left to the loader under test.
    for (storage_folder_c* b : bodies) list->add(b);
    top.add(list);
    return top;
}

std::string body_names(const lu_storage_c& registry) {
    std::string out;
    for (std::uint32_t i = 0; i < registry.count(); ++i) out += std::string(registry.at(i)->name().c_str()) + " ";
    return out;
}

TEST(RegistryBodies, SaveLoadSaveIsByteIdentical) {
    // The bodies are out of order on purpose: b, a, c must come back as "a b c ". Body a is stored
    // with only 0x10, yet kClientUid is expected on it after the load.
    const storage_folder_c source = lubodies({body("b", 0x40 | 0x4, "town", "x", 1), body("a", 0x10, "", "y", 2),
                                              body("c", 0x1 | 0x20, "cave", "z", 3)});
    lu_storage_c first;
    first.load_bodies(source, true);
    EXPECT_EQ(body_names(first), "a b c ");
    EXPECT_EQ(first.find_by_id("a", false)->flags() & logic_unit_c::kClientUid, logic_unit_c::kClientUid);
    storage_folder_c saved("lus");
    first.save(saved);
    ASSERT_NE(saved.find_folder("subs"), nullptr);
    EXPECT_EQ(saved.find_folder("subs")->count(), 0u);

    lu_storage_c second;
    second.load_bodies(saved, true);
    storage_folder_c again("lus");
    second.save(again);
    // Compares the first save with the second, not with the source, whose bodies stand in another
    // order.
    EXPECT_EQ(binary(saved), binary(again));
}

TEST(RegistryBodies, AddingKeepsKnownUnitsAndReplacingClearsTheStartFlag) {
    lu_storage_c registry;
    registry.load_bodies(lubodies({body("m", 0x40, "town", "v", 1), body("k", 0x40, "town", "v", 2)}), false);
    EXPECT_EQ(registry.find_by_id("m", false)->flags() & logic_unit_c::kStarted, 0u);  // replacing clears 64
    logic_unit_c* known = registry.find_by_id("m", false);

    // Unit m is known, so it keeps its location "town" and loses v for w = 9; k is not listed and
    // stays. Unit a is new and, unlike in a replacing load, keeps its 0x40.
    registry.load_bodies(lubodies({body("m", 0x40, "elsewhere", "w", 9), body("a", 0x40, "", "v", 3)}), true);
    EXPECT_EQ(body_names(registry), "a k m ");
    EXPECT_EQ(registry.find_by_id("m", false), known);  // kept in place: only its variables replaced
    EXPECT_EQ(known->location(), "town");
    EXPECT_EQ(known->vars().find("v"), nullptr);
    EXPECT_EQ(known->vars().find("w")->get_int(0), 9);
    EXPECT_EQ(registry.find_by_id("a", false)->flags() & logic_unit_c::kStarted, logic_unit_c::kStarted);

    // A replacing load drops a, k and m, so the pointer in known must not be used from here on.
    registry.load_bodies(lubodies({body("x", 0, "", "v", 1)}), false);
    EXPECT_EQ(body_names(registry), "x ");
}

TEST(RegistryBodies, TwiceListedBodiesKeepTheLaterOne) {
    DAchtungRecentTexts().clear();
    luatest::Warnings warnings;
    lu_storage_c registry;
    registry.load_bodies(lubodies({body("d", 0, "", "v", 1), body("c", 0, "", "v", 2), body("d", 0, "", "v", 3)}), false);
    EXPECT_EQ(body_names(registry), "c d ");
    EXPECT_EQ(registry.find_by_id("d", false)->vars().find("v")->get_int(0), 3);
    EXPECT_TRUE(warnings.contains("logic unit d listed twice in lus: the later one is kept"));
}

TEST(RegistryBodies, NonFolderBodyIsFatal) {
    storage_folder_c top("lus");
    auto* list = new storage_folder_c("lubodies");
    list->add(new servlib::storage_int_c("bad", 1));
    top.add(list);
    lu_storage_c registry;
    // The load runs in a child process, so its exit with code 1 does not end the test run. The
    // empty pattern accepts whatever is printed.
    EXPECT_EXIT(registry.load_bodies(top, false), testing::ExitedWithCode(1), "");
}

TEST(RegistryBodies, LocationBodiesReplaceByName) {
    lu_storage_c registry;
    registry.load_bodies(lubodies({body("guard", 0x40, "fort", "v", 1), body("z", 0, "", "v", 0)}), true);
    // Guard is matched by name and its v goes from 1 to 7, while z, which is not listed, remains.
    // The new unit loses its 0x40 here, although load_bodies with true would keep it.
    registry.load_location_bodies(lubodies({body("guard", 0x40, "fort", "v", 7), body("new", 0x40, "fort", "v", 8)}), true);
    EXPECT_EQ(body_names(registry), "guard new z ");
    EXPECT_EQ(registry.find_by_id("guard", false)->vars().find("v")->get_int(0), 7);
    EXPECT_EQ(registry.find_by_id("new", false)->flags() & logic_unit_c::kStarted, 0u);
}

TEST(RegistryBodies, ClonesCarryTheTemplatesFormUnderANewName) {
    lu_storage_c registry;
    logic_unit_c* tmpl = registry.load_unit(*std::unique_ptr<storage_folder_c>(body("army", logic_unit_c::kTemplate, "Town", "hp", 5)));
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->location(), "town");  // tags are kept lower-case
    // The name is taken, so the second body is refused and the first unit stays as it was.
    EXPECT_EQ(registry.load_unit(*std::unique_ptr<storage_folder_c>(body("army", 0, "", "hp", 1))), nullptr);
    // The clone's name is the template's name, "@" and the number: "army" and 12 give "army@12".
    // It is a local object and is not inserted into the registry.
    logic_unit_c clone(&registry, *tmpl, 12);
    EXPECT_EQ(clone.name(), "army@12");
    EXPECT_EQ(clone.id(), 12);
    EXPECT_EQ(clone.flags() & logic_unit_c::kRuntime, logic_unit_c::kRuntime);
    EXPECT_EQ(clone.flags() & logic_unit_c::kTemplate, logic_unit_c::kTemplate);  // cleared by the dynamic creation
    EXPECT_EQ(clone.vars().find("hp")->get_int(0), 5);
}

}  // namespace
