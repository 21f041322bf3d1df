// The brain frame: the factory by storage name, serials, the common save
// form, the chain's ownership.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/atoms/brain.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/client.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::recording_brain_c;

// Installs a recording brain in every restorable row for one test, the
// counter kept as found.
class BrainFrameTest : public worldtest::WorldTest {
protected:
    // Registering returns the previous factory, so one pass both saves the table and empties it.
    // Only the four types set below can then be built. The serial counter is read before the tests
    // construct brains, which would move it.
    void SetUp() override {
        worldtest::WorldTest::SetUp();
        brain_log().clear();
        saved_counter_ = brain_serial_counter();
        for (std::uint32_t type = 0; type < BRAIN_TYPE_COUNT; ++type) saved_[type] = brain_register_factory(type, nullptr);
        brain_register_factory(BRAIN_MAP_IDLE, [] { return static_cast<brain_c*>(new recording_brain_c(BRAIN_MAP_IDLE)); });
        brain_register_factory(BRAIN_FOLLOW_PATH,
                               [] { return static_cast<brain_c*>(new recording_brain_c(BRAIN_FOLLOW_PATH)); });
        brain_register_factory(BRAIN_MULTISTATE,
                               [] { return static_cast<brain_c*>(new recording_brain_c(BRAIN_MULTISTATE)); });
        brain_register_factory(BRAIN_ARENA_EMOTION,
                               [] { return static_cast<brain_c*>(new recording_brain_c(BRAIN_ARENA_EMOTION)); });
    }
    // The factory table and the counter are shared by the whole process, so both are put back for
    // the tests that follow.
    void TearDown() override {
        for (std::uint32_t type = 0; type < BRAIN_TYPE_COUNT; ++type) brain_register_factory(type, saved_[type]);
        brain_set_serial_counter(saved_counter_);
        worldtest::WorldTest::TearDown();
    }
    // A negative value leaves the item out. The 64-bit parameters let -1 stand beside the full
    // unsigned 32-bit range.
    static std::unique_ptr<servlib::storage_folder_c> saved(const char* name, std::int64_t bru, std::int64_t brf) {
        auto folder = std::make_unique<servlib::storage_folder_c>(name);
        if (brf >= 0) folder->add(new servlib::storage_uint_c("brf", static_cast<std::uint32_t>(brf)));
        if (bru >= 0) folder->add(new servlib::storage_uint_c("bru", static_cast<std::uint32_t>(bru)));
        return folder;
    }
    brain_factory_t saved_[BRAIN_TYPE_COUNT] = {};
    std::uint32_t saved_counter_ = 0;
};

TEST_F(BrainFrameTest, FactoryTakesExactStorageNamesOnly) {
    struct case_s {
        const char* name;
        std::int32_t type;  // -1: null
    };
    // The name must match in full: case, a trailing blank or a missing letter makes it unknown.
    // "ee" gives null although SetUp installs a factory for it, and "cas" because its row was
    // emptied.
    const case_s cases[] = {
        {"mai", BRAIN_MAP_IDLE}, {"mafp", BRAIN_FOLLOW_PATH}, {"mus", BRAIN_MULTISTATE},
        {"MAFP", -1},            {"mafp ", -1},               {"maf", -1},
        {"ee", -1},  // saved emotion brains are never rebuilt, even with a factory row
        {"", -1},                {"cas", -1},  // a row without a factory
    };
    for (const case_s& c : cases) {
        std::unique_ptr<servlib::storage_folder_c> folder = saved(c.name, 3, 0);
        std::unique_ptr<brain_c> brain(brain_c::create_from_storage(*folder));
        if (c.type < 0) {
            EXPECT_EQ(brain, nullptr) << '"' << c.name << '"';
        } else {
            ASSERT_NE(brain, nullptr) << c.name;
            EXPECT_EQ(brain->type, static_cast<std::uint32_t>(c.type)) << c.name;
            EXPECT_EQ(brain->serial, 3u) << c.name;
        }
    }
    // Every type has a storage name, with or without a factory. The first number past the table
    // gives null.
    for (std::uint32_t type = 0; type < BRAIN_TYPE_COUNT; ++type) ASSERT_NE(brain_storage_name(type), nullptr);
    EXPECT_STREQ(brain_storage_name(BRAIN_ARENA_EMOTION), "ee");
    EXPECT_EQ(brain_storage_name(BRAIN_TYPE_COUNT), nullptr);
}

TEST_F(BrainFrameTest, LoadedSerialsRaiseTheCounterAndMissingOnesTakeIt) {
    brain_set_serial_counter(12);
    std::unique_ptr<brain_c> a(brain_c::create_from_storage(*saved("mai", 5, 0)));
    EXPECT_EQ(brain_serial_counter(), 13u) << "construction took 12; 5 is below";
    // Construction takes 13 and leaves 14. The saved 40 then replaces the brain's serial and lifts
    // the counter to 41, so later brains cannot repeat it.
    std::unique_ptr<brain_c> b(brain_c::create_from_storage(*saved("mai", 40, 0)));
    EXPECT_EQ(a->serial, 5u);
    EXPECT_EQ(b->serial, 40u);
    EXPECT_EQ(brain_serial_counter(), 41u);
    std::unique_ptr<brain_c> c(brain_c::create_from_storage(*saved("mai", -1, -1)));
    // Construction took 41; without "bru" the load takes the counter's value.
    EXPECT_EQ(c->serial, 42u);
    EXPECT_EQ(brain_serial_counter(), 43u);
    EXPECT_EQ(c->flags, 0u) << "no \"brf\": 0";
}

TEST_F(BrainFrameTest, SaveWritesFlagsThenSerialUnderTheStorageName) {
    recording_brain_c raw(BRAIN_WAY_WALK);
    raw.flags = 0x80000006u;
    // The qualified call runs the base class's save itself, whatever the recording brain may do in
    // its own.
    std::unique_ptr<servlib::storage_folder_c> folder = raw.brain_c::save();
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder->name().c_str(), "maww");
    ASSERT_EQ(folder->count(), 2u);
    EXPECT_STREQ(folder->get(0)->name().c_str(), "brf");
    EXPECT_STREQ(folder->get(1)->name().c_str(), "bru");
    EXPECT_EQ(folder->get_uint("brf"), 0x80000006u);
    EXPECT_EQ(folder->get_uint("bru"), raw.serial);
    // Every bit comes back, the queued bit included.
    folder->set_name("mai");
    // The folder was renamed because this fixture has no factory for the way-walk type, while
    // "mai" has one. The flags are read the same way.
    std::unique_ptr<brain_c> back(brain_c::create_from_storage(*folder));
    EXPECT_EQ(back->flags, 0x80000006u);
}

TEST_F(BrainFrameTest, RestoredUninterruptibleFlagKeepsTheClientClosed) {
    client_c client;
    // The flag comes from the saved "brf" alone, so the refusal below shows that loading restores
    // it.
    brain_c* loaded = brain_c::create_from_storage(&client, *saved("mai", 7, BRAIN_UNINTERRUPTIBLE));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->client, &client) << "the client is set before the brain loads";
    ASSERT_TRUE(client.set_brain(loaded, false));
    EXPECT_FALSE(client.set_brain(new recording_brain_c(), true)) << "an uninterruptible head refuses";
    EXPECT_EQ(client.brains, loaded);
}

TEST_F(BrainFrameTest, DestroyingTheHeadDestroysTheChainAndClearsTheClient) {
    client_c client;
    // Built from the tail up, so the serials run against the chain. The log can match only if
    // destruction follows the next pointers and not the order of creation.
    auto* c = new recording_brain_c();
    auto* b = new recording_brain_c();
    auto* a = new recording_brain_c();
    a->next = b;
    b->next = c;
    a->client = b->client = c->client = &client;
    client.brains = a;
    // Worked out before the delete, because the serials are read from the brains themselves.
    const std::vector<std::string> expected = {clienttest::gone(a->serial), clienttest::gone(b->serial),
                                               clienttest::gone(c->serial)};
    delete a;
    EXPECT_EQ(brain_log(), expected);
    EXPECT_EQ(client.brains, nullptr);
}

TEST_F(BrainFrameTest, NonFolderItemOfAKnownNameIsFatal) {
    servlib::storage_uint_c item("mai", 1);
    std::string fatal;
    FatalErrorHooks hooks;
    // Throwing from the hook turns the fatal error into an exception the test can catch, so the
    // process goes on.
    hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
    SetFatalErrorHooks(hooks);
    try {
        brain_c::create_from_storage(nullptr, item);
    } catch (const std::runtime_error& e) {
        fatal = e.what();
    }
    SetFatalErrorHooks(FatalErrorHooks{});
    // rfind from position 0 tests for a prefix. If nothing was thrown, the text is empty and the
    // check fails.
    EXPECT_EQ(fatal.rfind("NULL pointer conversion: ", 0), 0u) << fatal;
    // An unknown name is no error at all.
    servlib::storage_uint_c other("xyz", 1);
    EXPECT_EQ(brain_c::create_from_storage(nullptr, other), nullptr);
}

}  // namespace
