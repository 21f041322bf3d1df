// The spirit atom and its upgrade rules: effects on value folders and on an
// attack's damage, requirements, the definition's sections and levels, the
// upgrades offered at a level-up, the attack selection and the frame step.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_spirit.h"
#include "tests/game/atoms/arena_atom_fixture.h"

namespace {

// The arena's side of the spirit: two attacks by name and the damage table
// of one attack for the known damage types.
class spirit_arena_c final : public arenatest::arena_c {
public:
    // The request is logged before the name is matched, so a lookup that finds nothing leaves its
    // trace too. The selection test relies on that: it expects "find nothing current" after a null
    // result.
    aa_attack_c* find_spirit_attack(client_c*, const char* name, bool make_current) override {
        log.push_back(std::string("find ") + name + (make_current ? " current" : ""));
        const std::string n = name;
        if (n == "bolt") return attack(0);
        if (n == "storm") return attack(1);
        return nullptr;
    }
    void adjust_min_damage(aa_attack_c* a, const char* type, std::int32_t value, std::int32_t mode) override {
        adjust(a, type, value, mode, 0);
    }
    void adjust_max_damage(aa_attack_c* a, const char* type, std::int32_t value, std::int32_t mode) override {
        adjust(a, type, value, mode, 1);
    }
    // The int slots just lend two distinct addresses. The pointers serve as handles to compare;
    // reading through one as an aa_attack_c would be wrong.
    aa_attack_c* attack(int n) { return reinterpret_cast<aa_attack_c*>(&attacks[n]); }
    // Half 0 is the minimum and half 1 the maximum. Mode 1 adds and another mode sets: from fire
    // {10, 20}, a +2 on half 0 gives 12, while a plain 7 on half 1 gives 7. The second attack has
    // no table, so a change aimed at it is dropped.
    void adjust(aa_attack_c* a, const char* type, std::int32_t value, std::int32_t mode, int half) {
        auto found = damage.find(type);
        if (a != attack(0) || found == damage.end()) return;  // an unknown type changes nothing
        found->second[half] = mode == 1 ? found->second[half] + value : value;
    }
    std::map<std::string, std::array<std::int32_t, 2>> damage = {{"fire", {10, 20}}, {"physical", {1, 2}}};
    int attacks[2] = {};
};

class AtomSpiritTest : public arenatest::ArenaAtomTest {
protected:
    // The base fixture comes first and this arena is installed after it, so the port points at
    // spirits when a test body starts.
    void SetUp() override {
        ArenaAtomTest::SetUp();
        set_arena_port(&spirits);
    }
    // A definition with one section of branches: {branch, level (-1: none),
    // {upgrade, rule text}...}.
    struct branch_s {
        const char* name;
        std::int32_t level;
        std::vector<std::pair<const char*, const char*>> upgrades;
    };
    // Builds def / section / branch / "upgrade" / rule. The nodes are handed to their parents with
    // add, and the caller holds just the root. The section name is a parameter because the spirit
    // named "pet" reads another section than the rest.
    static std::unique_ptr<servlib::storage_folder_c> definition(const char* section,
                                                                 const std::vector<branch_s>& branches) {
        auto def = std::make_unique<servlib::storage_folder_c>("def");
        auto* sec = new servlib::storage_folder_c(section);
        for (const branch_s& b : branches) {
            auto* folder = new servlib::storage_folder_c(b.name);
            // A negative level leaves the key out altogether, which is different from storing 0: a
            // branch without the key takes any level.
            if (b.level >= 0) folder->add(new servlib::storage_int_c("level", b.level));
            auto* upgrades = new servlib::storage_folder_c("upgrade");
            for (const auto& [name, text] : b.upgrades)
                upgrades->add(new servlib::storage_str_c(name, servlib::str_c(text)));
            folder->add(upgrades);
            sec->add(folder);
        }
        sec->add(new servlib::storage_int_c("plain", 1));  // not a branch
        def->add(sec);
        return def;
    }
    // Flattens one level of a folder, in folder order, to a text the tests can compare: a value
    // prints as "k=5", a subfolder as its bare name. Comparing the whole text also catches items
    // that should not be there.
    static std::string items(const servlib::storage_folder_c& folder) {
        std::string text;
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const servlib::storage_item_base_c* item = folder.get(i);
            text += (text.empty() ? "" : " ") + std::string(item->name().c_str());
            if (item->kind() != servlib::storage_kind_folder) text += "=" + std::to_string(item->get_int(0));
        }
        return text;
    }
    spirit_arena_c spirits;
};

TEST_F(AtomSpiritTest, EffectsChangeTheValueFolderAndTheAttack) {
    struct case_s {
        const char* effect;
        const char* items;  // the value folder afterwards
        const char* fire;   // the attack's fire minimum and maximum afterwards
    };
    // A signed number adds to the stored value and a bare one sets it, so "k:+5,k:+5,k:-3" gives 0
    // + 5 + 5 - 3 = 7. Several values get the suffixes .0 and .1. "k:s:1:2:3" takes s into the
    // name, and its second value reads 0. For "damage:fire:-4:7" the attack goes to 10 - 4 = 6 and
    // a set 7, while the value folder, which started empty, holds -4 and 7.
    const case_s cases[] = {
        {"k:+5", "k=5", "10 20"},
        {"k:-5", "k=-5", "10 20"},
        {"k:7", "k=7", "10 20"},
        {"k:xyz", "k=0", "10 20"},
        {"k:abc", "k=2748", "10 20"},  // a bare hexadecimal number
        {"k:", "k=0", "10 20"},
        {"k", "k=0", "10 20"},
        {"k:+0x10", "k=16", "10 20"},
        {"k:+5,k:+5,k:-3", "k=7", "10 20"},
        {"a:+1:+2", "a.0=1 a.1=2", "10 20"},
        {"k:s:1:2:3", "k.s.0=1 k.s.1=0", "10 20"},
        {"damage:fire:+2:+3", "damage.fire.0=2 damage.fire.1=3", "12 23"},
        {"damage:fire:-4:7", "damage.fire.0=-4 damage.fire.1=7", "6 7"},
        {"damage:ice:+2:+3", "damage.ice.0=2 damage.ice.1=3", "10 20"},
        {"damage:fire", "", "10 20"},
        {"damage:fire:+2", "", "10 20"},
        {"k:+1,,k:+1", "k=2", "10 20"},
    };
    for (const case_s& c : cases) {
        // The attack table and the recent messages outlive a single case, so both are reset here;
        // otherwise the 12 23 of one case would be the start of the next.
        spirits.damage["fire"] = {10, 20};
        DAchtungRecentTexts().clear();
        auto def = definition("spirit", {{"b", -1, {{"u", (std::string("/") + c.effect).c_str()}}}});
        servlib::storage_folder_c values("v");
        // The result says that the upgrade was accepted, not that its effects took hold: the two
        // short damage cases return true as well, with nothing changed.
        EXPECT_TRUE(atom_spirit_c::apply_upgrade(def.get(), values, "wolf", 1, "b", "u", spirits.attack(0), false))
            << c.effect;
        EXPECT_EQ(items(values), c.items) << c.effect;
        const auto fire = spirits.damage["fire"];
        EXPECT_EQ(std::to_string(fire[0]) + " " + std::to_string(fire[1]), c.fire) << c.effect;
        // rfind at position 0 is a prefix test. A short form is a fire effect that leaves the
        // value folder empty. The comparison below is an equality, so it also proves that the
        // well-formed effects do not raise the message.
        const bool short_damage = std::string(c.effect).rfind("damage:fire", 0) == 0 && c.items[0] == '\0';
        EXPECT_EQ(DAchtungRecentTexts().contains(
                      (std::string("Spirit wolf: damage effect \"") + c.effect +
                       "\" needs damage:type:min:max; not applied")
                          .c_str()),
                  short_damage)
            << c.effect;
    }
    // Sums wrap as 32-bit words.
    servlib::storage_folder_c values("v");
    values.add(new servlib::storage_int_c("k", INT_MAX));
    atom_spirit_c::apply_value_change(values, "k", "+1");
    EXPECT_EQ(values.get_int("k", 0), INT_MIN);
    atom_spirit_c::apply_value_change(values, "k", "-1");
    EXPECT_EQ(values.get_int("k", 0), INT_MAX);
    // A damage change without an attack, set and add.
    atom_spirit_c::apply_damage_change(spirits.attack(0), "physical", "9", true);
    // The last argument picks the half: true is the minimum, false the maximum. From {1, 2}, the
    // bare "9" sets the minimum to 9 and "-1" takes the maximum to 2 - 1 = 1.
    atom_spirit_c::apply_damage_change(spirits.attack(0), "physical", "-1", false);
    EXPECT_EQ(spirits.damage["physical"][0], 9);
    EXPECT_EQ(spirits.damage["physical"][1], 1);
    atom_spirit_c::put_level(values, 4);
    EXPECT_EQ(values.get_int("LV", 0), 4);
}

TEST_F(AtomSpiritTest, RequirementsTestTheValueFolder) {
    servlib::storage_folder_c values("v");
    values.add(new servlib::storage_int_c("a", 3));
    values.add(new servlib::storage_int_c("z", 0));
    struct case_s {
        const char* spec;
        bool passes;
    };
    // Conditions before the slash are joined by commas and must all hold. A number without an
    // operator means equality. A bare name demands zero, and a missing value counts as zero: "z/x"
    // and "missing/x" pass while "a/x" fails on 3. Text without a slash has no requirement part,
    // so "a:>9" passes although a is 3.
    const case_s cases[] = {
        {"a:>3/x", false}, {"a:>2/x", true},  {"a:<4/x", true},       {"a:<3/x", false},
        {"a:3/x", true},   {"a:x/x", false},  {"z/x", true},          {"missing/x", true},
        {"a/x", false},    {"a:>2,a:<3/x", false}, {"a:>2,z:0,missing:0/x", true},
        {"", true},        {"/a:>9", true},   {"a:>9", true},         {"a:$3/x", true},
    };
    for (const case_s& c : cases) EXPECT_EQ(atom_spirit_c::check_requirements(values, c.spec), c.passes) << c.spec;
    EXPECT_TRUE(atom_spirit_c::check_requirements(values, nullptr));
}

TEST_F(AtomSpiritTest, SectionsLevelsAndLookupsOfAnUpgrade) {
    // The name "pet" selects "arena_params"; "Pet" and "pets" go to "spirit" instead. That section
    // is added empty below, so their failure comes from choosing the section and not from a
    // definition that lacks one.
    auto pet = definition("arena_params", {{"b", 3, {{"u", "/k:+1"}}}});
    pet->add(new servlib::storage_folder_c("spirit"));  // the other section: empty
    struct case_s {
        const char* spirit;
        std::int32_t level;
        const char* branch;
        const char* upgrade;
        bool ignore_level;
        bool applied;
    };
    // Level 2 does not open a branch of level 3 unless ignore_level is set. An unknown branch, an
    // unknown upgrade and an item that is not a folder ("plain") are refused alike, by returning
    // false.
    const case_s cases[] = {
        {"pet", 3, "b", "u", false, true},      {"Pet", 3, "b", "u", false, false},
        {"pets", 3, "b", "u", false, false},    {"pet", 2, "b", "u", false, false},
        {"pet", 2, "b", "u", true, true},       {"pet", 3, "c", "u", false, false},
        {"pet", 3, "b", "w", false, false},     {"pet", 3, "plain", "u", false, false},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c values("v");
        EXPECT_EQ(atom_spirit_c::apply_upgrade(pet.get(), values, c.spirit, c.level, c.branch, c.upgrade, nullptr,
                                               c.ignore_level),
                  c.applied)
            << c.spirit << " " << c.level << " " << c.branch << "." << c.upgrade;
        EXPECT_EQ(items(values), c.applied ? "k=1" : "") << c.spirit;
    }
    // A branch without "level" is always open; the definition comes from
    // the core's registry by the spirit's name when none is given.
    auto open = definition("spirit", {{"b", -1, {{"u", "/k:+1"}}}});
    // release hands the definition to the registry, which must hold it before the call below
    // passes null as the definition. "bear" is not registered, so its lookup ends in false.
    core->atoms.insert_owned("wolf", open.release());
    servlib::storage_folder_c values("v");
    EXPECT_TRUE(atom_spirit_c::apply_upgrade(nullptr, values, "wolf", -5, "b", "u", nullptr, false));
    EXPECT_FALSE(atom_spirit_c::apply_upgrade(nullptr, values, "", 0, "b", "u", nullptr, false));
    EXPECT_FALSE(atom_spirit_c::apply_upgrade(nullptr, values, "bear", 0, "b", "u", nullptr, false));
    // Requirements refuse: nothing changes.
    auto needs = definition("spirit", {{"b", -1, {{"u", "k:>5/k:+1"}}}});
    // values still holds k=1 from the accepted upgrade above, which fails k:>5. The unchanged text
    // afterwards shows that requirements are tested before an effect is applied.
    EXPECT_FALSE(atom_spirit_c::apply_upgrade(needs.get(), values, "wolf", 0, "b", "u", nullptr, false));
    EXPECT_EQ(items(values), "k=1");
    auto plain = definition("spirit", {{"b", -1, {}}});
    servlib::storage_folder_c* branch = plain->find_folder("spirit")->find_folder("b");
    EXPECT_NE(atom_spirit_c::get_upgrade_folder(*branch), nullptr);
    // The folder is removed before an int of the same name is added, so the lookup meets an item
    // of the wrong kind and must answer null instead of treating it as a folder.
    branch->remove("upgrade");
    branch->add(new servlib::storage_int_c("upgrade", 1));
    EXPECT_EQ(atom_spirit_c::get_upgrade_folder(*branch), nullptr);
}

TEST_F(AtomSpiritTest, LevelUpReplaysTakenUpgradesAndOffersTheRest) {
    auto def = definition("spirit", {{"b1", 0, {{"u1", "/x:+1"}, {"u2", "x:1/y:+1"}, {"u3", "/z:1"}}},
                                     {"b2", 2, {{"v1", "/w:+1"}, {"v2", "/w:+2"}}},
                                     {"b3", 5, {{"t1", "/q:1"}}},
                                     {"b4", 2, {}}});
    std::vector<servlib::str_c> candidates = {servlib::str_c("stale")};
    servlib::storage_folder_c result("r");
    // The taken upgrades are listed out of order on purpose: u2 needs x=1, which u1 provides. The
    // replay therefore has to come back to u2 after u1, giving x=1 and then y=1. The "stale"
    // candidate must be gone afterwards.
    EXPECT_TRUE(atom_spirit_c::prepare_level_up(def.get(), "wolf", 2, candidates, "b1.u2/b1.u1", result));
    std::string offered;
    for (const servlib::str_c& c : candidates) offered += std::string(offered.empty() ? "" : " ") + c.c_str();
    // b2 has exactly the asked level 2, and its upgrades come ahead of b1's, last one first. At
    // level 3 below, where no branch opens, the offers follow the definition's order.
    EXPECT_EQ(offered, "b2.v2 b2.v1 b1.u3");
    EXPECT_EQ(items(result), "b1 b1.u3 b2 b2.v1 b2.v2 b3 b4");
    EXPECT_EQ(items(*result.find_folder("b1")), "LV=2 x=1 y=1");
    EXPECT_EQ(items(*result.find_folder("b1.u3")), "LV=2 x=1 y=1 z=1");
    // Each offered upgrade is tried on its own copy of the branch's values: v2 shows w=2 and not
    // 3, since v1's +1 is not part of it. In the same way b1 itself stays without z.
    EXPECT_EQ(items(*result.find_folder("b2.v2")), "LV=2 w=2");
    EXPECT_EQ(items(*result.find_folder("b3")), "LV=2");

    // No branch opens at 3; an upgrade whose requirement never passes stays
    // pending; an existing value folder is used as it is.
    servlib::storage_folder_c again("r");
    auto* kept = new servlib::storage_folder_c("b1");
    kept->add(new servlib::storage_int_c("x", 1));
    again.add(kept);
    // "b9.nothing" names no branch and does not stop the replay of u2. False means that no branch
    // opens at this level; the candidate list is filled all the same.
    EXPECT_FALSE(atom_spirit_c::prepare_level_up(def.get(), "wolf", 3, candidates, "b1.u2/b9.nothing", again));
    EXPECT_EQ(items(*again.find_folder("b1")), "x=1 y=1");  // u2 replayed on the kept x; no LV put
    offered.clear();
    for (const servlib::str_c& c : candidates) offered += std::string(offered.empty() ? "" : " ") + c.c_str();
    EXPECT_EQ(offered, "b1.u1 b1.u3 b2.v1 b2.v2");
    // No definition or section: false and no candidates.
    EXPECT_FALSE(atom_spirit_c::prepare_level_up(nullptr, "", 2, candidates, "", again));
    EXPECT_TRUE(candidates.empty());
}

TEST_F(AtomSpiritTest, TheAtomSelectsItsAttacksThroughItsClient) {
    atom_spirit_c* spirit = keep(new atom_spirit_c(params(define("wolf", "spirit"))), "wolf");
    EXPECT_EQ(spirit->kind(), ATOM_KIND_SPIRIT);
    ASSERT_NE(spirit->spirit_client(), nullptr);
    spirits.log.clear();
    EXPECT_EQ(spirit->select_attack("storm"), spirits.attack(1));
    EXPECT_EQ(spirit->selected_attack, spirits.attack(1));
    // A failed lookup returns null but leaves the earlier selection in place, so callers must look
    // at the result and not at selected_attack.
    EXPECT_EQ(spirit->select_attack("nothing"), nullptr);
    EXPECT_EQ(spirit->selected_attack, spirits.attack(1));
    EXPECT_EQ(spirits.joined(), "find storm current; find nothing current");
    // The frame step updates the client only in a full update.
    auto* client = static_cast<arenatest::unit_client_c*>(spirit->spirit_client());
    steps(*spirit, 2, true);
    steps(*spirit, 1, false);
    EXPECT_EQ(client->updates, 2);
    // Without an arena there is no client: selecting is fatal.
    set_arena_port(nullptr);
    atom_spirit_c* alone = keep(new atom_spirit_c(params(define("bear", "spirit"))), "bear");
    EXPECT_EQ(alone->spirit_client(), nullptr);
    expect_fatal("no spirit client", [&] { alone->select_attack("bolt"); });
}

}  // namespace
