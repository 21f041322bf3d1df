/*
 * Checks the base that all embryo kinds share: the random rolls, the factories that read embryos
 * from text and storage, and the definitions list with its search by uid. The factory tests build
 * small blocks or folders, create embryos from them, write them out and compare the two forms. The
 * definitions test goes through the core hooks and an in-memory file provider, and depends on the
 * order of installing the hooks, creating the library and loading it. The file provider, the hooks
 * and the core are global, so the fixture resets them after each test.
 */
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_world.h"
#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"

#include <cstring>
#include <map>

using embryotest::EmbryoFixture;
using embryotest::Keys;
using servlib::storage_folder_c;

namespace {

// The provider and hooks are cleared before the core goes, and the base fixture is taken down
// last. The core is destroyed only if it exists, since some of the tests never ask for an
// instance.
class Embryo : public EmbryoFixture {
protected:
    void TearDown() override {
        servlib::set_file_provider(nullptr);
        CoreHooks() = core_hooks_s{};
        if (g_core != nullptr) ModuleCore_c::Destroy();
        EmbryoFixture::TearDown();
    }
};

// UTF-16LE with its mark, as the game's text files are written.
std::string embryo_utf16le(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    // A zero byte after each character is right for ASCII only: '3' becomes 33 00 in hexadecimal.
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Warning callbacks are plain function pointers and can carry no state, so the collected texts sit
// in a static list. It outlives a test, and its user has to clear it first.
std::vector<std::string>& embryo_reports() {
    static std::vector<std::string> reports;
    return reports;
}
void embryo_collect(const char* text) { embryo_reports().emplace_back(text); }

std::unique_ptr<servlib::block_par_c> embryo_block(const std::string& text) {
    auto block = std::make_unique<servlib::block_par_c>();
    // A count of 0 from the loader is reported here, so a block that failed to load does not show
    // up later as a puzzling empty list.
    EXPECT_GT(block->load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    return block;
}

}  // namespace

TEST_F(Embryo, TheGeneratorStepsAsTheLibrarysAndTheOverrideIsAPointerAndADepth) {
    std::uint32_t state = 0;
    std::vector<std::uint32_t> rolls;
    std::vector<std::uint32_t> states;
    for (int i = 0; i < 5; ++i) {
        rolls.push_back(embryo_percent_roll(&state));
        states.push_back(state);
    }
    // Starting from state 0 the sequence is fixed. A change to the step or to the scaling breaks
    // these numbers, and with them whatever depends on repeatable rolls.
    EXPECT_EQ(rolls, (std::vector<std::uint32_t>{59, 29, 3, 32, 81}));
    EXPECT_EQ(states[0], 1013904223u);
    EXPECT_EQ(states[1], 1196435762u);
    EXPECT_EQ(states[2], 3519870697u);
    state = 0;
    EXPECT_TRUE(embryo_passes_chance(&state, 60));  // 59 < 60
    state = 0;
    // From state 0 the roll is 59, and the test is strictly below: a chance of 60 passes and 59
    // fails. That is why 100 always passes and 0 never does.
    EXPECT_FALSE(embryo_passes_chance(&state, 59));
    state = 0;
    EXPECT_TRUE(embryo_passes_chance(&state, 100));
    EXPECT_FALSE(embryo_passes_chance(&state, 0));

    // Weighted picks: a zero weight is never picked, a zero sum picks nothing.
    const std::uint32_t three[] = {10, 0, 10};
    const std::uint32_t none[] = {0, 0};
    int seen[3] = {};
    state = 7;
    // The result is used as an index straight away, which holds because the weights add up to 20
    // and a pick of -1 comes only from a zero sum.
    for (int i = 0; i < 200; ++i) ++seen[embryo_weighted_pick(&state, three)];
    EXPECT_EQ(seen[1], 0);
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[2], 0);
    const std::uint32_t before = state;
    EXPECT_EQ(embryo_weighted_pick(&state, none), -1);
    EXPECT_EQ(state, before) << "nothing drawn for a zero sum";

    // The override: push a, push b, pop leaves b; the last pop returns to
    // the core module's state.
    ModuleCore_c* core = ModuleCore_c::Instance();
    std::uint32_t a = 1, b = 2;
    EXPECT_EQ(embryo_rng_state(), &core->random_state);
    embryo_rng_push(&a);
    embryo_rng_push(&b);
    // Only one pointer is kept, the latest, along with the depth. After pushing a and b the depth
    // is 2; the first pop makes it 1 and the pointer stays at b, so a is not restored.
    EXPECT_EQ(embryo_rng_state(), &b);
    embryo_rng_pop();
    EXPECT_EQ(embryo_rng_state(), &b);
    embryo_rng_pop();
    EXPECT_EQ(embryo_rng_state(), &core->random_state);
    embryo_rng_pop();  // one pop too many changes nothing
    {
        // The inner braces end the scope object's life before the next check, so its destructor
        // has already undone the push.
        embryo_rng_scope_c scope(&a);
        EXPECT_EQ(embryo_rng_state(), &a);
    }
    EXPECT_EQ(embryo_rng_state(), &core->random_state);
}

TEST_F(Embryo, TextFactoryChanceClassAndUid) {
    auto block = embryo_block(
        "12 {\nclass=army\nitems=gold\n}\n"
        "13 {\nclass=army\nchance=\n}\n"
        "x14 {\nclass=army\nchance=40\n}\n"
        "15 {\nclass=army\nchance=lots\n}\n"
        "16 {\nitems=gold\n}\n"       // no class: no embryo
        "17 {\nclass=!wrapper\n}\n"    // storage only: nothing from text
        "18 {\nclass=Army\n}\n"        // classes compare exactly
        "19 {\nclass=hero\n}\n"        // a row without an embryo factory
        "20 {\nclass=!box\n}\n"        // a '!' key that is no structural kind
        "param=1\n");
    embryo_array_t array;
    embryo_create_all_from_text(array, *block);
    // Blocks 12, 13, x14 and 15 remain. Entries without a usable class are left out without
    // shifting or spoiling those around them.
    ASSERT_EQ(array.size(), 4u);
    // A missing chance gives 100, while an empty or non-numeric one gives 0. The name "x14" is no
    // number and gives uid 0, yet the embryo is kept with its chance of 40.
    struct {
        std::uint32_t uid;
        std::uint32_t chance;
    } expected[] = {{12, 100}, {13, 0}, {0, 40}, {15, 0}};
    for (std::size_t i = 0; i < array.size(); ++i) {
        EXPECT_EQ(array[i]->uid, expected[i].uid) << i;
        EXPECT_EQ(array[i]->wuid, expected[i].uid) << i;
        EXPECT_EQ(array[i]->chance, expected[i].chance) << i;
    }
    EXPECT_EQ(static_cast<embryotest::kind_c&>(*array[0]).items, "gold");

    // The text form written back: the kind's keys, "chance", "class".
    servlib::block_par_c written;
    embryo_array_save_text(array, written);
    embryo_array_t again;
    embryo_create_all_from_text(again, written);
    ASSERT_EQ(again.size(), 4u);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i]->uid, array[i]->uid);
        EXPECT_EQ(again[i]->chance, array[i]->chance);
    }
    EXPECT_EQ(static_cast<embryotest::kind_c&>(*again[0]).items, "gold");
}

TEST_F(Embryo, StorageFactoryAndForm) {
    storage_folder_c folder("5");
    folder.add(new servlib::storage_str_c("items", "wood"));
    folder.add(new servlib::storage_uint_c("uid", 5));
    folder.add(new servlib::storage_uint_c("wuid", 9));
    folder.add(new servlib::storage_str_c("class", "army"));
    // The uid and wuid passed in win over those stored in the folder: 7 and 3 are kept, not 5 and
    // 9.
    std::unique_ptr<embryo_c> made = embryo_create_from_storage(folder, 7, 3);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->uid, 7u);
    EXPECT_EQ(made->wuid, 3u);
    EXPECT_EQ(made->chance, 100u);  // no "chance"

    // The stored order: the kind's items, "chance", "uid", "wuid", "class".
    storage_folder_c written("7");
    // An item left from before has to disappear, so writing replaces the folder's content and does
    // not add to it.
    written.add(new servlib::storage_str_c("stale", "x"));
    made->write_storage(written);
    EXPECT_EQ(Keys(written), "items chance uid wuid class");
    // The written folder is loaded and written once more, and both must have the same bytes.
    EXPECT_EQ(embryotest::Binary(written), embryotest::Binary(*[&] {
        storage_folder_c again("7");
        embryo_create_from_storage(written, 7, 3)->write_storage(again);
        return std::make_unique<storage_folder_c>(again);
    }()));

    // No class, an unknown class, a '!' key of no structural kind, a class
    // of another item kind: null, silently.
    struct {
        // Only the last case stores the class as a number instead of text, which must count as no
        // class even though the key exists.
        const char* class_text;
        bool as_text;
    } cases[] = {{nullptr, true}, {"dragon", true}, {"!army", true}, {"!Wrapper", true}, {"army", false}};
    for (const auto& c : cases) {
        storage_folder_c f;
        if (c.class_text != nullptr) {
            if (c.as_text)
                f.add(new servlib::storage_str_c("class", c.class_text));
            else
                f.add(new servlib::storage_uint_c("class", 3));
        }
        EXPECT_EQ(embryo_create_from_storage(f, 1, 1), nullptr) << (c.class_text ? c.class_text : "none");
    }

    // Arrays: uid from the child's name, wuid from its "wuid"; non-folders
    // and children no kind answers are skipped.
    storage_folder_c list;
    auto* first = new storage_folder_c("21");
    first->add(new servlib::storage_str_c("class", "army"));
    first->add(new servlib::storage_uint_c("wuid", 4));
    list.add(first);
    list.add(new servlib::storage_uint_c("22", 1));
    list.add(new storage_folder_c("23"));
    auto* third = new storage_folder_c("junk");
    third->add(new servlib::storage_str_c("class", "army"));
    list.add(third);
    embryo_array_t array;
    embryo_array_load_storage(array, list);
    // "21" and "junk" are left: "22" is a number item and not a folder, and "23" has no class.
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]->uid, 21u);
    EXPECT_EQ(array[0]->wuid, 4u);
    EXPECT_EQ(array[1]->uid, 0u);
    storage_folder_c saved;
    embryo_array_save_storage(array, saved);
    // The children are saved under their uids, so the one read from "junk" is now called "0".
    EXPECT_EQ(Keys(saved), "21 0");
}

TEST_F(Embryo, TheDefinitionsFileLoadsAndEachUidIsFound) {
    auto files = std::make_unique<embryotest::memory_files_c>();
    files->files["embryos.txt"] = embryo_utf16le(
        "3 {\nclass=army\nitems=a\n}\n"
        "10 {\nclass=army\nitems=b\n}\n"
        "11 {\nclass=nothing\n}\n"
        "250 {\nclass=army\nitems=c\nchance=5\n}\n");
    // Ownership moves to the library on the next line, so this plain pointer is kept to change the
    // file's text later. It is valid only while that provider stays installed.
    embryotest::memory_files_c* provider = files.get();
    servlib::set_file_provider(std::move(files));
    army_install_embryos();
    ModuleCore_c* core = ModuleCore_c::Instance();
    // The hooks exist only after army_install_embryos, and the library has to be in the core
    // before loading, since find_embryo_definition searches there.
    core->embryos.reset(CoreHooks().create_embryos());
    CoreHooks().load_embryos(*core->embryos);
    for (std::uint32_t uid : {3u, 10u, 250u}) {
        embryo_c* found = find_embryo_definition(uid);
        ASSERT_NE(found, nullptr) << uid;
        EXPECT_EQ(found->uid, uid);
    }
    // Entry 11 stood in the file, but its class makes no embryo, so it is missing from the list
    // just like 4, which was never there.
    EXPECT_EQ(find_embryo_definition(11), nullptr);
    EXPECT_EQ(find_embryo_definition(4), nullptr);
    EXPECT_EQ(find_embryo_definition(250)->chance, 5u);

    // Out of uid order: said once, naming the file and the uid.
    DAchtungRecentTexts().clear();
    std::vector<std::string>& reports = embryo_reports();
    reports.clear();
    WarningCallbacks().Add(&embryo_collect);
    // The uids run 2, 9, 4, so only the last breaks the rising order the search needs, and one
    // report is expected.
    provider->files["embryos.txt"] = "2 {\nclass=army\n}\n9 {\nclass=army\n}\n4 {\nclass=army\n}\n";
    CoreHooks().load_embryos(*core->embryos);
    WarningCallbacks().Remove(&embryo_collect);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("embryos.txt"), std::string::npos);
    // The spaces around the 4 keep it from matching a digit inside some longer number in the
    // message.
    EXPECT_NE(reports[0].find(" 4 "), std::string::npos);
    EXPECT_NE(find_embryo_definition(2), nullptr);
    EXPECT_EQ(find_embryo_definition(4), nullptr) << "out of order: the search misses it";

    // A missing file: no definitions.
    provider->files.clear();
    CoreHooks().load_embryos(*core->embryos);
    // uid 2 was found just before, so loading drops the earlier definitions even when there is no
    // file to replace them.
    EXPECT_EQ(find_embryo_definition(2), nullptr);
}

TEST_F(Embryo, BoxesWriteTheirOwnKeysThroughTheStorageForm) {
    army_install_embryos();
    storage_folder_c folder;
    folder.add(new servlib::storage_str_c("upds", "gold_hook"));
    folder.add(new servlib::storage_int_c("qcpi", 2));
    folder.add(new servlib::storage_uint_c("chance", 30));
    folder.add(new servlib::storage_str_c("class", "box"));
    std::unique_ptr<embryo_c> box = embryo_create_from_storage(folder, 4, 8);
    ASSERT_NE(dynamic_cast<embryo_box_c*>(box.get()), nullptr);
    EXPECT_EQ(box->chance, 30u);
    EXPECT_TRUE(box->accepts(1));
    EXPECT_FALSE(box->accepts(2));
    storage_folder_c written;
    box->write_storage(written);
    // The box's own keys come first and the common ones follow, with the class last, in the same
    // order as for the other ordinary kinds.
    EXPECT_EQ(Keys(written), "cont upds digi flgs choice chance uid wuid class");
    EXPECT_STREQ(written.get_str("upds").c_str(), "gold_hook");
    // The registry outlives the test, so the box factory is taken out again.
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
}
