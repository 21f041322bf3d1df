#include "game/scenario/trap_filter.h"

#include "game/logic/msg_inpool.h"

#include "engine/zv/log.h"

#include "tests/game/scenario/scenario_fixture.h"

#include <functional>

namespace {

using servlib::storage_folder_c;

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
    storage_folder_c f("TRAPSPEC");
    auto* sdt = new storage_folder_c("sdt");
    if (keys) keys(*sdt);
    sdt->add(new servlib::storage_int_c("tst", tst));
    f.add(sdt);
    return condition_create(f);
}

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
    auto day = trapspec(4, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("em", 5)); });
    ASSERT_TRUE(day);
    for (std::uint32_t p : {0u, 2u, 32u, 34u}) EXPECT_TRUE(matches(*day, MSG_NEW_DAY, p)) << p;
    for (std::uint32_t p : {1u, 3u, 33u}) EXPECT_FALSE(matches(*day, MSG_NEW_DAY, p)) << p;

    auto quest = trapspec(6, [](storage_folder_c& f) {
        f.add(new servlib::storage_uint_c("c", 1));
        f.add(new servlib::storage_uint_c("u", 12));
        f.add(new servlib::storage_str_c("h", "done"));
    });
    EXPECT_TRUE(matches(*quest, MSG_QCHANGE, 0x8000000Cu, "done"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 12u, "done"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 0x8000000Cu, "start"));
    EXPECT_FALSE(matches(*quest, MSG_QCHANGE, 0x8000000Du, "done"));

    auto timer = trapspec(3, [](storage_folder_c& f) { f.add(new servlib::storage_int_c("te", -3)); });
    EXPECT_TRUE(matches(*timer, MSG_TIMER, 0xFFFFFFFDu));
    EXPECT_FALSE(matches(*timer, MSG_TIMER, 3u));
    auto logic = trapspec(5, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("le", 7)); });
    EXPECT_TRUE(matches(*logic, MSG_LOGIC_EVENT, 7u));
    auto end = trapspec(7, [](storage_folder_c& f) { f.add(new servlib::storage_str_c("s", "intro")); });
    EXPECT_TRUE(matches(*end, MSG_SCENARIO_END, 0, "intro"));
    EXPECT_FALSE(matches(*end, MSG_SCENARIO_END, 0, "intro2"));

    // Outside 1..7, or without "sdt" or a message: false.
    for (std::int32_t tst : {0, 8, -1}) {
        auto none = trapspec(tst, nullptr);
        ASSERT_TRUE(none);
        EXPECT_FALSE(matches(*none, MSG_TIMER, 0xFFFFFFFFu)) << tst;
        EXPECT_EQ(none->save(), nullptr);
    }
    EXPECT_FALSE(timer->check(condition_ctx_s{}));
}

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
    EXPECT_FALSE(matches(*ce, MSG_CUSTOM_EVENT, 0x80000000u, "", target));
}

TEST_F(TrapFilterTest, InteractionWithoutSourceIsLogged) {
    log_sink_s sink;
    zv::setLogLevel(1, u"qx");
    auto inter = trapspec(1, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("lay", 0xFF)); });
    EXPECT_FALSE(matches(*inter, MSG_INTERACTION_ACTIVE_ON, 1));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], u"trap_spec_interaction_s::match: Bad message: source logic unit not defined");
    EXPECT_EQ(sink.channels[0], u"qx");
    EXPECT_EQ(sink.levels[0], 1);
    // A source bound to no map object does not match.
    logic_unit_c* source = add_unit("wolf");
    EXPECT_FALSE(matches(*inter, MSG_INTERACTION_ACTIVE_ON, 1, "", nullptr, source));
    EXPECT_EQ(sink.texts.size(), 1u);
}

TEST_F(TrapFilterTest, FiltersSaveTheirKeysInOrder) {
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
        EXPECT_EQ(sdt->get_int("tst"), static_cast<std::int32_t>(c.kind + 1));
        auto again = condition_create(*saved);
        EXPECT_TRUE(again->save()->equals(*saved)) << c.kind;
    }
    // Read without "taga", the tag is empty and is not written back.
    auto read = trapspec(1, [](storage_folder_c& f) { f.add(new servlib::storage_uint_c("lay", 1)); });
    EXPECT_EQ(read->save()->find_folder("sdt")->find_item("taga"), nullptr);
}

}  // namespace
