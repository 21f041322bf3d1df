/*
 * Checks how a stored TRAPSPEC condition decides whether a pool message passes, and how it is
 * written back. The helper trapspec builds the stored folder and has condition_create turn it into
 * a condition; matches wraps one message and its optional units in a context and asks the
 * condition's check. The save test goes the other way, from filters made directly to stored keys
 * and back through condition_create. The interaction test replaces the fixture's scenario port
 * with one holding its own map objects, and restores the fixture's port at the end.
 */
#include "game/scenario/trap_filter.h"

#include "game/logic/msg_inpool.h"

#include "engine/zv/log.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;

// Copies each record's text and channel, so the test can look at them after the log call has
// returned. A null channel is kept as an empty string, which keeps the three lists the same
// length.
struct log_sink_s : zv::ILogTracer {
    void write(const zv::LogRecord& r) override {
        texts.emplace_back(r.text);
        channels.emplace_back(r.channel != nullptr ? r.channel : u"");
        levels.push_back(r.level);
    }
    std::vector<std::u16string> texts;
    std::vector<std::u16string> channels;
    std::vector<std::int32_t> levels;
};

// A TRAPSPEC condition folder: the filter keys, then "tst".
std::unique_ptr<condition_simple_c> trapspec(std::int32_t tst, std::function<void(storage_folder_c&)> keys) {
    // The keys are added before "tst", which gives the folder the same order as a saved filter.
    // The folder made with new is handed to f and is not deleted here. A null keys function leaves
    // "tst" as the sole entry.
    storage_folder_c f("TRAPSPEC");
    auto* sdt = new storage_folder_c("sdt");
    if (keys) keys(*sdt);
    sdt->add(new servlib::storage_int_c("tst", tst));
    f.add(sdt);
    return condition_create(f);
}

// Holds the reference that comes with a new message and gives it back with release rather than
// delete, since messages are counted and other code may hold one too.
struct message_s {
    explicit message_s(std::uint32_t id, std::uint32_t parameter, const char* text = "") : m(new msg_inpool_c(id, 1)) {
        m->parameter = parameter;
        m->text = text;
    }
    ~message_s() { m->release(); }
    msg_inpool_c* m;
};

bool matches(condition_simple_c& c, std::uint32_t id, std::uint32_t parameter, const char* text = "",
             logic_unit_c* target = nullptr, logic_unit_c* source = nullptr) {
    message_s msg(id, parameter, text);
    msg.m->set_target(target);
    msg.m->set_source(source);
    condition_ctx_s ctx;
    ctx.message = msg.m;
    return c.check(ctx);
}

class TrapFilterTest : public scenario_test_c {};

TEST_F(TrapFilterTest, ParametersTextsAndDirections) {
    // The expected results read "em" as a set of bits picked by the parameter modulo 32. The value
    // 5 has bits 0 and 2 set: parameter 34 picks 34 - 32 = 2 and matches, while 33 picks bit 1 and
    // does not.
    auto day = trapspec(4, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("em", 5)); });
    ASSERT_TRUE(day);
    for (std::uint32_t p : {0u, 2u, 32u, 34u}) EXPECT_TRUE(matches(*day, MSG_NEW_DAY, p)) << p;
    for (std::uint32_t p : {1u, 3u, 33u}) EXPECT_FALSE(matches(*day, MSG_NEW_DAY, p)) << p;

    // The top bit of the parameter stands against "c" and the rest against "u": 0x8000000C is the
    // top bit plus 12. The three failing calls each break one part: the top bit, the text, then
    // the number (0xD is 13).
    auto quest = trapspec(6, [](storage_folder_c& f) {
        f.add(new servlib::storage_uint_c("c", 1));
        f.add(new servlib::storage_uint_c("u", 12));
        f.add(new servlib::storage_str_c("h", "done"));
    });
    EXPECT_TRUE(matches(*quest, MSG_QCHANGE, 0x8000000Cu, "done"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 12u, "done"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 0x8000000Cu, "start"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 0x8000000Du, "done"));

    // The stored value is signed and the parameter unsigned, so they are compared by bit pattern:
    // -3 is 0xFFFFFFFD.
    auto timer = trapspec(3, [](storage_folder_c& f) { f.add(new servlib::storage_int_c("te", -3)); });
    EXPECT_TRUE(matches(*timer, MSG_TIMER, 0xFFFFFFFDu));
    EXPECT_FALSE(matches(*timer, MSG_TIMER, 3u));
    auto logic = trapspec(5, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("le", 7)); });
    EXPECT_TRUE(matches(*logic, MSG_LOGIC_EVENT, 7u));
    auto end = trapspec(7, [](storage_folder_c& f) { f.add(new servlib::storage_str_c("s", "intro")); });
    EXPECT_TRUE(matches(*end, MSG_SCENARIO_END, 0, "intro"));
    // The whole text must be equal; a text that merely begins with "intro" fails.
    EXPECT_FALSE(matches(*end, MSG_SCENARIO_END, 0, "intro2"));

    // Outside 1..7, or without "sdt" or a message: false.
    for (std::int32_t tst : {0, 8, -1}) {
        auto none = trapspec(tst, nullptr);
        ASSERT_TRUE(none);
        EXPECT_FALSE(matches(*none, MSG_TIMER, 0xFFFFFFFFu)) << tst;
        // A condition object still exists for an unknown "tst", but it has no filter to write, so
        // save gives null. Callers of save have to expect that.
        EXPECT_EQ(none->save(), nullptr);
    }
    EXPECT_FALSE(timer->check(condition_ctx_s{}));
}

// The sign of the parameter carries the cancel request and its magnitude the event number. With
// "ce" 7, both 7 and -7 match, but -7 alone marks event 7 as cancelled in the target. So check has
// a side effect on the target unit, and the order of the calls below matters.
TEST_F(TrapFilterTest, CustomEventsCancelInTheTarget) {
    logic_unit_c* target = add_unit("gate");
    auto ce = trapspec(2, [](storage_folder_c& f) { f.add(new servlib::storage_int_c("ce", 7)); });
    EXPECT_FALSE(target->custom_event_canceled(7));
    EXPECT_TRUE(matches(*ce, MSG_CUSTOM_EVENT, 7u, "", target));
    EXPECT_FALSE(target->custom_event_canceled(7));
    EXPECT_TRUE(matches(*ce, MSG_CUSTOM_EVENT, static_cast<std::uint32_t>(-7), "", target));
    EXPECT_TRUE(target->custom_event_canceled(7));
    EXPECT_FALSE(matches(*ce, MSG_CUSTOM_EVENT, 8u, "", target));
    // Without a target the negative event still matches and cancels nothing.
    EXPECT_TRUE(matches(*ce, MSG_CUSTOM_EVENT, static_cast<std::uint32_t>(-7)));
    // 0x80000000 is the lowest 32-bit signed value, whose negation does not fit in 32 bits. It
    // must come out as no match rather than as some event number.
    EXPECT_FALSE(matches(*ce, MSG_CUSTOM_EVENT, 0x80000000u, "", target));
}

TEST_F(TrapFilterTest, InteractionWithoutSourceIsLogged) {
    log_sink_s sink;
    zv::setLogLevel(1, u"qx");
    // Layer mask 0xFF shares a bit with parameter 1, so the layers cannot be the reason for the
    // refusal; the missing source is.
    auto inter = trapspec(1, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("lay", 0xFF)); });
    EXPECT_FALSE(matches(*inter, MSG_INTERACTION_ACTIVE_ON, 1));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], u"trap_spec_interaction_s::match: Bad message: source logic unit not defined");
    EXPECT_EQ(sink.channels[0], u"qx");
    EXPECT_EQ(sink.levels[0], 1);
    // A source bound to no map object does not match.
    logic_unit_c* source = add_unit("wolf");
    EXPECT_FALSE(matches(*inter, MSG_INTERACTION_ACTIVE_ON, 1, "", nullptr, source));
    // The count is still one: a source without a map object is refused silently, unlike a message
    // with no source at all.
    EXPECT_EQ(sink.texts.size(), 1u);
}

TEST_F(TrapFilterTest, FiltersSaveTheirKeysInOrder) {
    // Each row gives a filter kind and the exact key order its save must produce, with "tst" last.
    // The filters are freshly created, so the rows also show which keys are written at default
    // values.
    const struct {
        std::uint32_t kind;
        std::vector<const char*> keys;
    } cases[] = {
        {trap_spec_interaction, {"lay", "taga", "tst"}},  // "icl" only when set
        {trap_spec_customevent, {"ce", "tst"}},
        {trap_spec_timerevent, {"te", "tst"}},
        {trap_spec_newdaypart, {"em", "tst"}},
        {trap_spec_logicevent, {"le", "tst"}},
        {trap_spec_qchanged, {"c", "u", "h", "tst"}},
        {trap_spec_endscn, {"s", "tst"}},
    };
    for (const auto& c : cases) {
        cs_trapspec_c cond;
        cond.set_filter(trap_spec_create(c.kind));
        auto saved = cond.save();
        ASSERT_TRUE(saved);
        const storage_folder_c* sdt = saved->find_folder("sdt");
        ASSERT_NE(sdt, nullptr);
        ASSERT_EQ(sdt->count(), c.keys.size()) << c.kind;
        for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(sdt->get(i)->name(), c.keys[i]) << c.kind;
        // Kinds count from 0 and the stored "tst" from 1, hence the + 1: the timer filter is kind
        // 2 and is stored as 3.
        EXPECT_EQ(sdt->get_int("tst"), static_cast<std::int32_t>(c.kind + 1));
        // Loading the saved folder and saving it again must give the same bytes, so no key is lost
        // or changed on the way.
        auto again = condition_create(*saved);
        EXPECT_EQ(action_tree_bytes(*again->save()), action_tree_bytes(*saved)) << c.kind;
    }
    // Read without "taga", the tag is empty and is not written back.
    auto read = trapspec(1, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("lay", 1)); });
    EXPECT_EQ(read->save()->find_folder("sdt")->find_item("taga"), nullptr);
}

}  // namespace

namespace {

// Map objects by unit name; nearness answers and the pairs asked.
class interaction_port_c final : public scenario_port_c {
public:
    // A unit whose name is not in the map counts as bound to nothing: the answer is false and
    // object is left untouched.
    bool unit_map_object(const logic_unit_c& unit, scenario_map_object_s& object) override {
        const auto found = objects.find(unit.name().c_str());
        if (found == objects.end()) return false;
        object = found->second;
        return true;
    }
    bool hero_in_interaction() override { return interacting; }
    // The pair is noted before the answer is given, so a test can see who was taken as the mover
    // even when near is false. The order matters: "hero>chest" means the hero goes to the chest.
    bool clients_near(const logic_unit_c& mover, const logic_unit_c& other) override {
        asked.push_back(std::string(mover.name().c_str()) + ">" + other.name().c_str());
        return near;
    }
    std::map<std::string, scenario_map_object_s> objects;
    bool interacting = false;
    bool near = true;
    std::vector<std::string> asked;
};

scenario_map_object_s interaction_object(std::int32_t kind, const char* tag, bool moving, float radius = 1.0f,
                                         bool carries_nobody = false) {
    scenario_map_object_s o;
    o.kind = kind;
    o.tag = tag;
    o.moving = moving;
    o.radius = radius;
    o.carries_nobody = carries_nobody;
    return o;
}

}  // namespace

TEST_F(TrapFilterTest, InteractionTestsClassTagAndNearness) {
    interaction_port_c world;
    set_scenario_port(&world);
    logic_unit_c* hero = add_unit("hero");
    logic_unit_c* boat = add_unit("boat");
    logic_unit_c* army = add_unit("orcs");
    logic_unit_c* box = add_unit("chest");
    // No entry is made for this unit in world.objects, which is what makes it unbound.
    logic_unit_c* loose = add_unit("loose");  // bound to nothing
    world.objects["hero"] = interaction_object(2, "hero_main", true, 1.0f);
    world.objects["boat"] = interaction_object(15, "boat_1", true, 3.0f, true);
    world.objects["orcs"] = interaction_object(3, "orc_band", true, 2.0f);
    world.objects["chest"] = interaction_object(4, "chest_7", false);

    // A null taga leaves the key out, which is different from storing a tag. The values are
    // captured by copy, because the inner lambda is passed on to trapspec.
    auto filter = [](const char* taga, std::uint32_t lay, std::uint32_t icl) {
        return trapspec(1, [=](storage_folder_c& f) {
            if (taga != nullptr) f.add(new servlib::storage_str_c("taga", taga));
            f.add(new servlib::storage_uint_c("lay", lay));
            f.add(new servlib::storage_uint_c("icl", icl));
        });
    };
    // In these rows bit 1 of "icl" makes "taga" a class name instead of an object's own tag, and
    // bit 2 adds the nearness question. So icl 3 with "hero" checks the class and then asks
    // "hero>chest". When both sides move, the radii decide: hero 1 against orcs 2 sends the hero,
    // orcs 2 against boat 3 sends the orcs. The empty boat is refused an army in the class row,
    // yet matches it by its own tag "boat_1" with icl 2.
    const struct {
        const char* taga;
        std::uint32_t lay;
        std::uint32_t icl;
        logic_unit_c* source;
        logic_unit_c* target;
        bool interacting;
        bool holds;
        const char* asked;  // the nearness pair asked, "" none
    } cases[] = {
        {"hero", 1, 1, hero, box, false, true, ""},            // class of kind 2
        {"army", 1, 1, hero, box, false, false, ""},           // another class
        {"hero", 2, 1, hero, box, false, false, ""},           // no layer in common with the parameter
        {"hero", 1, 1, loose, box, false, false, ""},          // a source bound to nothing
        {"boat", 1, 1, boat, army, false, false, ""},          // an empty boat never meets an army
        {"boat", 1, 1, boat, box, false, true, ""},
        {"hero", 1, 1, hero, army, true, false, ""},           // the hero busy in an interaction
        {"hero", 1, 1, hero, box, true, true, ""},
        {nullptr, 1, 0, army, box, false, true, ""},           // no tag: any object
        {"orc_band", 1, 0, army, box, false, true, ""},        // the object's tag
        {"orc_band", 1, 0, hero, box, false, false, ""},
        {"hero", 1, 3, hero, box, false, true, "hero>chest"},  // the moving source goes
        {"hero", 1, 3, hero, loose, false, false, ""},         // nearness needs a bound target
        {"orc_band", 1, 2, army, hero, false, true, "hero>orcs"},  // both move: the larger source stays
        {"boat_1", 1, 2, boat, army, false, true, "orcs>boat"},
        {"chest_7", 1, 2, box, hero, false, true, "hero>chest"},   // a standing source: the target goes
        {"chest_7", 1, 2, box, box, false, false, ""},             // nobody moves
    };
    for (const auto& c : cases) {
        world.interacting = c.interacting;
        // Emptied for each row, so that a row expecting "" fails if the filter asks about nearness
        // at all.
        world.asked.clear();
        auto f = filter(c.taga, c.lay, c.icl);
        EXPECT_EQ(matches(*f, MSG_INTERACTION_ACTIVE_ON, 1, "", c.target, c.source), c.holds)
            << (c.taga != nullptr ? c.taga : "-") << " icl " << c.icl << " " << c.source->name().c_str();
        EXPECT_EQ(world.asked.empty() ? std::string() : world.asked.front(), c.asked) << c.taga;
    }
    // Far apart: no match.
    world.near = false;
    // The same filter and units matched in the table while near was true, so the nearness answer
    // alone turns the result.
    auto near = filter("hero", 1, 3);
    EXPECT_FALSE(matches(*near, MSG_INTERACTION_ACTIVE_ON, 1, "", box, hero));
    // The port world is a local of this test, so the global pointer must leave it before the
    // function ends.
    set_scenario_port(&port);
}
