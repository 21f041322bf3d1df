// The logic server's save records ("initserver", "server") over a stand-in
// session, so only the server's own part is under test here.
#include "game/army/embryo_world.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/quest_pool.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Answers save with one marker record, or refuses.
struct ServerRecordsSession : session_port_c {
    // Cleared by a test to make the session refuse.
    bool accept = true;
    int saves = 0;
    bool save(servlib::storage_folder_c& parent) override {
        // Counted before the refusal is decided, so the counter tells whether the server asked the
        // session at all, even when nothing was written.
        ++saves;
        if (!accept) return false;
        parent.add(new servlib::storage_folder_c("session"));
        return true;
    }
};

// The packed form of a folder, copied out of the local stream, so that two records can be compared
// as a whole rather than child by child.
std::string server_records_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<1024> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Names of the direct children only, in stored order; the tests compare that order too, not just
// which names are present.
std::vector<std::string> server_records_names(const servlib::storage_folder_c& folder) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < folder.count(); ++i) names.emplace_back(folder.get(i)->name().c_str());
    return names;
}

// The message names of one queue, head first.
std::vector<std::string> server_records_queue(int queue) {
    // The queue is read through its own save form: save_queue writes one child folder for each
    // message, and the name is that child's "msg" text. The cast is unchecked, so it relies on
    // save_queue adding nothing but folders.
    servlib::storage_folder_c folder;
    ModuleLogicServer_c::instance()->messages().save_queue(queue, folder);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < folder.count(); ++i)
        names.emplace_back(static_cast<servlib::storage_folder_c*>(folder.get(i))->get_str("msg").c_str());
    return names;
}

// Builds a queue folder as load_server_record takes it: one unnamed child for each message, in the
// order of ids, head first. The result is a bare pointer that the caller must hand to a parent
// folder.
servlib::storage_folder_c* server_records_queue_folder(const char* name, std::initializer_list<std::uint32_t> ids) {
    auto* queue = new servlib::storage_folder_c(name);
    for (std::uint32_t id : ids) {
        msg_inpool_c message(id, MSG_BROADCAST);
        // Derived from the id, so that messages of different ids carry different values: id 5
        // would carry 50.
        message.parameter = id * 10;
        auto* child = new servlib::storage_folder_c();
        message.save(*child);
        queue->add(child);
    }
    return queue;
}

class ServerRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        quest_pool_install();
        army_install_embryo_world();
        core->session = std::make_unique<ServerRecordsSession>();
    }
    // The server goes first, while the core and its session still exist. The factories are static
    // and would otherwise reach into the next test, so they are set back to null before the core
    // is destroyed.
    void TearDown() override {
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_quest_pool_factory(nullptr);
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        core->session.reset();
        ModuleCore_c::Destroy();
    }
    // The unchecked cast holds only while the session is the one SetUp put there.
    ServerRecordsSession& session() { return static_cast<ServerRecordsSession&>(*core->session); }
    // Fetched anew on each call, because the round trip destroys the server halfway; a reference
    // kept across destroy() would dangle.
    static ModuleLogicServer_c& server() { return *ModuleLogicServer_c::instance(); }

    // A "server" record with messages in both queues, queue 1 current, two
    // name transforms and one quest.
    static std::unique_ptr<servlib::storage_folder_c> sample_record() {
        auto record = std::make_unique<servlib::storage_folder_c>("server");
        record->add(new servlib::storage_uint_c("plid", 7));
        record->add(new servlib::storage_uint_c("pool", 1));
        record->add(server_records_queue_folder("0", {MSG_NEW_DAY, MSG_START_GAME}));
        record->add(server_records_queue_folder("1", {MSG_ACTIVATED}));
        auto* nt = new servlib::storage_folder_c("nt");
        // The child's name is the name looked up and its text is what it turns into: "@hero"
        // resolves to "hero@3".
        nt->add(new servlib::storage_str_c("@hero", servlib::storage_name_t("hero@3")));
        nt->add(new servlib::storage_str_c("guard@1", servlib::storage_name_t("guard")));
        record->add(nt);
        auto* quests = new servlib::storage_folder_c("quest");
        auto* quest = new servlib::storage_folder_c();
        quest->add(new servlib::storage_uint_c("uid", 20));
        quest->add(new servlib::storage_int_c("cpi", 3));
        quests->add(quest);
        record->add(quests);
        return record;
    }

    // Not owned: set by SetUp and no longer valid once TearDown has called Destroy.
    ModuleCore_c* core = nullptr;
};

}  // namespace

// The server object exists here but was never started. The refusal comes before "initserver" is
// written and before the session is asked, hence the empty folder and the zero count.
TEST_F(ServerRecordsTest, AStoppedServerWritesNothing) {
    servlib::storage_folder_c root;
    EXPECT_FALSE(server().save_records(root));
    EXPECT_EQ(root.count(), 0u);
    EXPECT_EQ(session().saves, 0);
}

// "initserver" is written before the session is asked and is not taken back, so a false result
// does not mean that the folder is untouched.
TEST_F(ServerRecordsTest, ARefusingSessionLeavesOnlyInitserver) {
    server().start_server(nullptr, true);
    session().accept = false;
    servlib::storage_folder_c root;
    EXPECT_FALSE(server().save_records(root));
    EXPECT_EQ(server_records_names(root), (std::vector<std::string>{"initserver"}));
}

// The sample is loaded and checked, saved, loaded into a new server and saved again. The bytes of
// the two saves are compared with each other and not with the sample, since the server adds
// "embs", which the sample lacks.
TEST_F(ServerRecordsTest, QueuesIndexPlayIdTransformsAndQuestsRoundTrip) {
    server().start_server(nullptr, true);
    server().load_server_record(*sample_record());
    EXPECT_EQ(server().play_id, 7u);
    EXPECT_EQ(server().messages().current(), 1);
    EXPECT_EQ(server_records_queue(0), (std::vector<std::string>{"NEW_DAY", "START_GAME"}));
    EXPECT_EQ(server_records_queue(1), (std::vector<std::string>{"ACTIVATED"}));
    EXPECT_EQ(std::string(logic_resolve_alias(servlib::storage_name_t("@hero")).c_str()), "hero@3");
    ASSERT_NE(server().quests(), nullptr);
    EXPECT_TRUE(server().quests()->contains(20));

    servlib::storage_folder_c first;
    ASSERT_TRUE(server().save_records(first));
    EXPECT_EQ(server_records_names(first), (std::vector<std::string>{"initserver", "session", "server"}));
    const servlib::storage_folder_c* saved = first.find_folder("server");
    ASSERT_NE(saved, nullptr);
    // The world index goes first.
    EXPECT_EQ(server_records_names(*saved),
              (std::vector<std::string>{"embs", "plid", "pool", "0", "1", "nt", "quest"}));

    // A new server (the "initserver" loader's restart), then the record.
    ModuleLogicServer_c::destroy();
    server().load_initserver_record(*first.find_item("initserver"));
    EXPECT_TRUE(server().running());
    // The restart alone brings no messages; they come back only with the "server" record.
    EXPECT_EQ(server().messages().queued(0) + server().messages().queued(1), 0u);
    server().load_server_record(*saved);
    servlib::storage_folder_c second;
    ASSERT_TRUE(server().save_records(second));
    EXPECT_EQ(server_records_bytes(*second.find_folder("server")), server_records_bytes(*saved));
    EXPECT_EQ(server().messages().current(), 1);
}

TEST_F(ServerRecordsTest, MessagesPostedDuringTheLoadFollowTheSavedOnes) {
    server().start_server(nullptr, true);
    std::unique_ptr<servlib::storage_folder_c> record = sample_record();
    // The loader sets state-load and clear-before-post as a load begins;
    // what is queued before then goes, what is posted after stays.
    auto* stale = new msg_inpool_c(MSG_NEW_DAY, MSG_BROADCAST);
    server().post_message(stale);
    server().flags() |= ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost;
    // Posted after the bits are set, so it survives the load. It ends up behind ACTIVATED in queue
    // 1, because the record makes that queue the current one.
    server().post_message(new msg_inpool_c(MSG_LOGIC_EVENT, MSG_BROADCAST));
    server().load_server_record(*record);
    EXPECT_EQ(server().flags() & ModuleLogicServer_c::kClearBeforePost, 0u);
    EXPECT_EQ(server_records_queue(1), (std::vector<std::string>{"ACTIVATED", "LOGIC_EVENT"}));
    EXPECT_EQ(server_records_queue(0), (std::vector<std::string>{"NEW_DAY", "START_GAME"}));

    // Without the clear bit a load also keeps what was queued before, both
    // queues' messages in their order (current queue first).
    server().clear_messages();
    server().flags() &= ~ModuleLogicServer_c::kClearBeforePost;
    servlib::storage_folder_c pending;
    pending.add(server_records_queue_folder("1", {MSG_TIMER}));
    pending.add(server_records_queue_folder("0", {MSG_QCHANGE}));
    // Queue 1 is made current, holding TIMER, while queue 0 holds QCHANGE. The load therefore
    // takes TIMER first and puts both behind the saved messages of queue 0, the new current queue;
    // queue 1 gets only its saved message.
    server().messages().restore_queues(1, pending.find_folder("0"), pending.find_folder("1"), nullptr);
    record->remove("pool");  // current queue 0
    server().load_server_record(*record);
    EXPECT_EQ(server().messages().current(), 0);
    EXPECT_EQ(server_records_queue(0), (std::vector<std::string>{"NEW_DAY", "START_GAME", "TIMER", "QCHANGE"}));
    EXPECT_EQ(server_records_queue(1), (std::vector<std::string>{"ACTIVATED"}));
}

// The full sample is loaded first, so that the zeros and empty lists below come from the second
// load and not from a fresh server.
TEST_F(ServerRecordsTest, MissingChildrenReadAsZeroOrEmpty) {
    server().start_server(nullptr, true);
    server().load_server_record(*sample_record());
    servlib::storage_folder_c bare("server");
    // A child of the right name but the wrong kind counts as missing: the transforms end up empty
    // and the load goes on.
    bare.add(new servlib::storage_str_c("nt", servlib::storage_name_t("not a folder")));
    server().load_server_record(bare);
    EXPECT_EQ(server().play_id, 0u);
    EXPECT_EQ(server().messages().current(), 0);
    EXPECT_EQ(server().name_transforms().count(), 0u);
    EXPECT_FALSE(server().quests()->contains(20));
    // The saved queues' absence keeps nothing from before but what was set
    // apart: the three sample messages, current queue first.
    EXPECT_EQ(server_records_queue(0), (std::vector<std::string>{"ACTIVATED", "NEW_DAY", "START_GAME"}));
}
