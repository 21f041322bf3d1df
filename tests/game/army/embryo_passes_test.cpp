// What the embryo world does at a location switch (switches, aggression,
// assortments over the location's placed records) and how spawn errors are
// shown.
#include "tests/game/army/army_fixture.h"
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"
#include "game/logic/logic_ports.h"

#include "engine/servlib/window_port.h"

#include <map>

using armytest::ArmyFixture;
using servlib::storage_folder_c;

namespace {

// Stands in for the placed objects of the current location. It answers lookups from a map that the
// test fills and logs the hide calls, so a pass can be checked without a real world.
class ObjectPort final : public logic_world_port_c {
public:
    struct object_s {
        std::int32_t kind;
        logic_unit_c* unit;
    };
    bool current_object(std::uint32_t uid, std::int32_t& kind, logic_unit_c*& unit) override {
        const auto found = objects.find(uid);
        // An unknown uid returns false and leaves both outputs as they were, so the caller must
        // look at the result first.
        if (found == objects.end()) return false;
        kind = found->second.kind;
        unit = found->second.unit;
        return true;
    }
    void hide_current_object(std::uint32_t uid, bool hidden) override { hides.emplace_back(uid, hidden); }
    std::map<std::uint32_t, object_s> objects;
    std::vector<std::pair<std::uint32_t, bool>> hides;
};

// Owns copies of the strings, because the pointers given to a message box need only last for the
// call.
struct BoxCall {
    std::u16string text;
    std::u16string caption;
    platform::UINT type;
};

// The list lives outside the fixture because record_box is installed as a plain function pointer
// and has no object to write to.
std::vector<BoxCall>& boxes() {
    static std::vector<BoxCall> list;
    return list;
}

int record_box(platform::HWND owner, const char16_t* text, const char16_t* caption, platform::UINT type) {
    EXPECT_EQ(owner, nullptr);
    boxes().push_back({text, caption, type});
    return 1;
}

// Installs the real army embryo and the fake object port around each test. The port, the message
// box hook and the gathered spawn errors are process-wide, so all are reset at the end.
class EmbryoPasses : public ArmyFixture {
protected:
    void SetUp() override {
        ArmyFixture::SetUp();
        previous_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_register_army_embryo();
        // The port is a member of the fixture, so TearDown has to unset it before the object goes
        // away.
        set_logic_world_port(&objects);
        boxes().clear();
        embryo_spawn_errors_clear();
    }
    void TearDown() override {
        // A default port takes out the message box hook that a test may have installed.
        servlib::install_window_port(servlib::window_port_s{});
        embryo_spawn_errors_clear();
        set_logic_world_port(nullptr);
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        ArmyFixture::TearDown();
    }
    // Records "<location>.<name>" with flags and a placed object's uid.
    void Add(army_embryo_world_c& world, const char* location, const char* name, std::uint32_t flags,
             std::uint32_t gauid) {
        // Takes the record through a saved folder, so that it enters the world the way a
        // location's records do.
        storage_folder_c embs("embs");
        army_embryo_record_s record;
        record.name = name;
        record.embryo = std::make_unique<embryo_army_c>(1, 1);
        auto* child = new storage_folder_c("");
        embs.add(child);
        record.save(*child);
        world.add_location(embs, location, 0);
        auto& added = static_cast<army_embryo_record_s&>(*world.find((std::string(location) + "." + name).c_str()));
        // Set on the record inside the world and combined with what is there, so the bits given on
        // joining stay.
        added.flags |= flags;
        added.gauid = gauid;
    }

    ObjectPort objects;
    embryo_factory_t previous_ = nullptr;
};

TEST_F(EmbryoPasses, SwitchesAndAggressionReachThePlacedObjectsOfTheLocation) {
    logic_unit_c* castle = Unit("castle");
    logic_unit_c* npc = Unit("npc");
    logic_unit_c* army = Unit("army");
    // Each uid maps to a kind and a unit: 3 is used for armies, 4 for the box, 5 for the castle, 6
    // for the character and 7 for a kind that is left alone. The box has no unit, so a pass must
    // cope with null.
    objects.objects = {{10, {3, army}}, {11, {5, castle}}, {12, {6, npc}}, {13, {4, nullptr}},
                       {14, {7, nullptr}}, {20, {3, nullptr}}};
    army_embryo_world_c world;
    // In these records 0x1 means taking part, 0x40 hidden and 0x80 aggressive. The army has all
    // three, so it would expose a pass that ignored the kind.
    Add(world, "isle", "army", 0x1 | 0x40 | 0x80, 10);
    Add(world, "isle", "castle", 0x1 | 0x80, 11);
    Add(world, "isle", "npc", 0x1, 12);
    Add(world, "isle", "box", 0x1 | 0x40, 13);
    Add(world, "isle", "other", 0x1 | 0x40, 14);     // a kind the switch does not touch
    Add(world, "isle", "gone", 0x1 | 0x40, 99);      // no such object
    Add(world, "isle", "offmap", 0x40, 20);          // does not take part
    // This name and the next one differ from "isle" by one letter at the end. Object 20 exists, so
    // matching a bare prefix would show up as an extra hide call.
    Add(world, "isles", "army", 0x1 | 0x40, 20);     // another location
    Add(world, "isl", "army", 0x1 | 0x40, 20);
    // The castle and the character start with the opposite of the expected value, which proves
    // that the pass both sets and clears flag 32.
    castle->set_flags(32, false);
    npc->set_flags(32, true);
    army->set_flags(32, false);

    world.apply_switches("isle");
    // The order in which records are visited is not part of the check, so the calls are sorted by
    // uid.
    std::sort(objects.hides.begin(), objects.hides.end());
    // Objects without 0x40 get an explicit false, so the pass also shows what was hidden before.
    // Uids 14, 20 and 99 must be absent.
    EXPECT_EQ(objects.hides, (std::vector<std::pair<std::uint32_t, bool>>{{10, true}, {11, false}, {12, false}, {13, true}}));
    world.apply_aggressive("isle");
    EXPECT_TRUE(castle->test_flags(32));
    EXPECT_FALSE(npc->test_flags(32));
    EXPECT_FALSE(army->test_flags(32)) << "armies are never made aggressive";

    // A stored assortment is used once by a castle or character.
    auto& castle_record = static_cast<army_embryo_record_s&>(*world.find("isle.castle"));
    auto& army_record = static_cast<army_embryo_record_s&>(*world.find("isle.army"));
    castle_record.shop_name = "smith";
    army_record.shop_name = "smith";
    world.apply_assortments("isle");
    // The castle's name is emptied once used, so a second pass finds nothing to apply. The army's
    // name stays because its kind does not use it.
    EXPECT_EQ(castle_record.shop_name.length(), 0u);
    EXPECT_STREQ(army_record.shop_name.c_str(), "smith");
}

TEST_F(EmbryoPasses, SpawnErrorsAreShownInBoxesOfWholeTexts) {
    servlib::window_port_s port;
    port.message_box = &record_box;
    servlib::install_window_port(port);
    embryo_spawn_errors_show();
    EXPECT_TRUE(boxes().empty()) << "nothing gathered";

    for (int i = 0; i < 30; ++i) {
        // Each text is 60 units of one letter, running from a to z and round again, so the first
        // letter of a box tells which text it starts with.
        std::u16string text(60, static_cast<char16_t>(u'a' + i % 26));
        embryo_spawn_error_add(text.c_str());
    }
    EXPECT_EQ(embryo_spawn_error_count(), 30u);
    embryo_spawn_errors_show();
    ASSERT_EQ(boxes().size(), 2u);
    // Every text takes 61 units with its line break and a box holds 16 of them, or 976 units.
    // Thirty texts thus make one box of 16 and one of 14, and none is split between boxes.
    EXPECT_EQ(boxes()[0].text.size(), 16u * 61u);
    EXPECT_EQ(boxes()[1].text.size(), 14u * 61u);
    EXPECT_EQ(boxes()[1].text.substr(0, 3), u"qqq") << "the 17th text starts the second box";
    for (const BoxCall& box : boxes()) {
        EXPECT_EQ(box.caption, u"ACHTUNG!");
        EXPECT_EQ(box.type, 0x51010u);
        EXPECT_EQ(box.text.back(), u'\n');
    }
    EXPECT_EQ(embryo_spawn_error_count(), 0u) << "emptied";

    // A text is cut to 63 units.
    boxes().clear();
    // 100 units are longer than an entry can hold. The cut applies to the text alone, and the line
    // break still follows it.
    embryo_spawn_error_add(std::u16string(100, u'x').c_str());
    embryo_spawn_errors_show();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, std::u16string(63, u'x') + u"\n");
}

}  // namespace
