/*
 * Tests the core's registry of atom files and the two caches that rest on it, one for arena
 * parameters and one for animation descriptions. The tests register small text files, call
 * load_atoms to parse them and sort them by class, and only then ask the core by title or by
 * animation name. The objects in the caches are built by hooks that the tests install and that
 * count their calls in globals. Those counts tell a cached answer from a newly built one.
 */
#include "tests/game/core/core_fixture.h"

#include "engine/servlib/storage/storage.h"

#include <map>
#include <string>

using coretest::CoreTest;

namespace {

// UTF-16 LE text with its byte-order mark.
std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        // The zero is added as a single char; the string literal "\0" would append nothing. R thus
        // becomes the bytes 52 00.
        bytes += '\0';
    }
    return bytes;
}

struct Params : core_owned_c {
    // The atom the hook was called for, so a test can tell whose parameters it was given.
    std::string atom;
};

// The hooks are lambdas that capture nothing, so they count in these globals. A test that uses a
// counter sets it to zero first.
int g_built = 0;
int g_anim_built = 0;

struct Description : anim_description_s {
    // Set to false, it makes a description that is built but then refused by the core.
    bool ok = true;
    bool is_valid() const override { return ok; }
    bool is_empty() const override { return false; }
    float get_length(bool, const char*) override { return 1.0f; }
    Animation_c* create_animation(bool, anim_create_out_s*) override { return nullptr; }
    Animation_c* restart_animation(Animation_c*, bool, anim_create_out_s*) override { return nullptr; }
};

}  // namespace

TEST_F(CoreTest, AtomRegistryAndClasses) {
    add("a/Knight.atom", "main {\nclass=chesspiece\n}\n");
    add("b/knight.atom", "main {\nclass=hero\n}\n");  // the same title: not taken
    add("a/Pawn.atom", "main {\nclass=chesspiece\n}\n");
    add("a/Rook.atom", "main {\nclass=chesspiece\n}\n");
    add("a/Hero.atom", "main {\nclass=hero\n}\n");
    add("a/Ship.atom", "main {\nclass=boat\n}\n");
    add("a/notes.txt", "main {\nclass=chesspiece\n}\n");
    // Titles listed here are kept out of chesspiece_names. ROOK matches Rook.atom in spite of the
    // letter case, so only knight and pawn remain of the three pieces.
    add("ignorecp.txt", utf16("ROOK=1\n"));
    root.write("a/broken.atom", "");
    ASSERT_TRUE(FileAddOneFile(root.at("a/broken.atom").c_str()));
    std::filesystem::remove(root.at("a/broken.atom"));  // registered, unreadable

    core->load_atoms();
    const servlib::storage_folder_c* knight = core->find_atom_data("knight");
    ASSERT_NE(knight, nullptr);
    EXPECT_STREQ(servlib::str_c(knight->find_folder("main")->get_str("class")).c_str(), "chesspiece");
    std::vector<std::string> pieces;
    for (std::uint32_t i = 0; i < core->chesspiece_names.count(); ++i)
        pieces.emplace_back(core->chesspiece_names[i].c_str());
    // The order of the names is not part of the test, so they are sorted before the comparison.
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ(pieces, (std::vector<std::string>{"knight", "pawn"}));
    EXPECT_STREQ(core->hero_atom_name.c_str(), "hero");
    EXPECT_STREQ(core->boat_atom_name.c_str(), "ship");
    // A registered atom whose file cannot be read still gets a folder, though an empty one. Null
    // is left for titles that are no atoms, as with notes.txt below.
    const servlib::storage_folder_c* broken = core->find_atom_data("broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->count(), 0u);
    EXPECT_EQ(core->find_atom_data(""), nullptr);
    EXPECT_EQ(core->find_atom_data(nullptr), nullptr);
    EXPECT_EQ(core->find_atom_data("notes"), nullptr);

    core->load_atoms();  // a reload rebuilds, never doubles
    EXPECT_EQ(core->chesspiece_names.count(), 2u);
}

// An atom file reads the same whoever else keeps it: nobody, the file-data
// cache (which sees the open and keeps the file), or a holder that has it
// open already (which keeps it after the load as before).
TEST_F(CoreTest, AtomFilesReadTheSameWhoeverKeepsThem) {
    struct Case {
        const char* name;
        bool cache;  // the file-data cache installed
        bool held;   // the atom file open before the load
    };
    const Case cases[] = {
        {"nobody", false, false},
        {"the cache", true, false},
        {"a holder", false, true},
        {"both", true, true},
    };
    add("Orc.atom", "main {\nclass=chesspiece\nmodel=orc\n}\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache must be in place before the holder's open, because it takes a file at its
        // first open. In the last case that open is the holder's and not the one made by
        // load_atoms.
        if (c.cache) core->install_file_cache(8, 0);
        File_c* file = FileFind("orc.atom");
        ASSERT_NE(file, nullptr);
        if (c.held) ASSERT_TRUE(FileOpen(file));
        // Read after the holder's open, so the difference below counts only what load_atoms adds.
        const std::uint32_t accesses = file->GetAccessCount();
        core->load_atoms();
        const servlib::storage_folder_c* orc = core->find_atom_data("orc");
        ASSERT_NE(orc, nullptr);
        EXPECT_STREQ(servlib::str_c(orc->find_folder("main")->get_str("model")).c_str(), "orc");
        ASSERT_EQ(core->chesspiece_names.count(), 1u);
        EXPECT_STREQ(core->chesspiece_names[0].c_str(), "orc");
        EXPECT_EQ(file->GetAccessCount(), accesses + (c.held ? 0u : 1u));  // read from disk unless held
        EXPECT_EQ(file->cache_index >= 0, c.cache);  // the cache took it at its first open
        EXPECT_EQ(file->IsLoaded(), c.cache || c.held);
        // Both keepers let go here. The data must then be gone, which also gives the next case an
        // unloaded file to start from.
        if (c.held) FileClose(file);
        core->close_file_cache();
        EXPECT_FALSE(file->IsLoaded());
    }
}

TEST_F(CoreTest, AtomBattleParametersAreBuiltOnce) {
    g_built = 0;
    // The hook returns a newly allocated object and the core keeps it: the second request for orc
    // gets the same pointer and the count stays at 1.
    CoreHooks().load_arena_params = [](const char* atom, const servlib::storage_folder_c&) -> core_owned_c* {
        ++g_built;
        auto* p = new Params;
        p->atom = atom;
        return p;
    };
    add("orc.atom", "arena_params {\nhp=10\n}\n");
    // Here arena_params is a plain value and not a folder. The atom is known but has nothing to
    // build from, so the hook is not called.
    add("tree.atom", "main {\nclass=decor\n}\narena_params=flat\n");
    core->load_atoms();
    core_owned_c* first = core->get_atom_data("orc");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<Params*>(first)->atom, "orc");
    EXPECT_EQ(core->get_atom_data("orc"), first);
    EXPECT_EQ(g_built, 1);
    EXPECT_EQ(core->get_atom_data("tree"), nullptr);  // no folder: no message
    EXPECT_FALSE(warned("Atom data not found: tree"));
    // Two unknown titles follow each other so that each must be reported under its own name; a
    // single warning for both would not do.
    EXPECT_EQ(core->get_atom_data("goblin_a"), nullptr);
    EXPECT_EQ(core->get_atom_data("goblin_b"), nullptr);
    EXPECT_TRUE(warned("Atom data not found: goblin_a"));
    EXPECT_TRUE(warned("Atom data not found: goblin_b"));
    EXPECT_EQ(g_built, 1);
}

TEST_F(CoreTest, AnimationDescriptionsCachedWithMisses) {
    g_anim_built = 0;
    CoreHooks().create_anim_description = [](const char* atom, const servlib::storage_folder_c&,
                                             const char* animation, const char* value) -> anim_description_s* {
        ++g_anim_built;
        auto* d = new Description;
        d->ok = std::string(value) != "bad";
        // A description that names itself meets the cached empty one.
        if (std::string(value) == "self") {
            // This asks for the very description being built. An empty entry is already stored
            // when the hook runs, so the inner request gets null and does not call the hook again
            // without end.
            EXPECT_EQ(g_core->get_anim_desc(atom, animation), nullptr);
        }
        return d;
    };
    add("wolf.atom", "animations {\nrun=run.bft\nhowl=bad\nloop=self\nnone=\n}\n");
    add("rock.atom", "main {\nclass=decor\n}\n");
    core->load_atoms();

    anim_description_s* run = core->get_anim_desc("wolf", "run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(core->get_anim_desc("wolf", "run"), run);
    EXPECT_EQ(g_anim_built, 1);
    EXPECT_EQ(core->get_anim_desc("wolf", "howl"), nullptr);  // not usable
    EXPECT_EQ(core->get_anim_desc("wolf", "howl"), nullptr);
    // A refused description is remembered as a miss: howl was asked for twice but built once,
    // which with run makes 2.
    EXPECT_EQ(g_anim_built, 2);
    EXPECT_EQ(core->get_anim_desc("wolf", "none"), nullptr);
    EXPECT_NE(core->get_anim_desc("wolf", "loop"), nullptr);
    // Only loop adds to the count here. The value of none is empty, so it gives null without
    // reaching the hook.
    EXPECT_EQ(g_anim_built, 3);

    EXPECT_EQ(core->get_anim_desc("rock", "run"), nullptr);
    // The miss is cached: the atom's folder is not consulted again.
    auto* animations = new servlib::storage_folder_c("animations");
    animations->add(new servlib::storage_str_c("run", servlib::str_c("run.bft")));
    // After this rock does have a run animation, so another look into its folder would change the
    // answer.
    core->find_atom_data("rock")->add(animations);
    EXPECT_EQ(core->get_anim_desc("rock", "run"), nullptr);
    EXPECT_EQ(g_anim_built, 3);

    // Clearing drops the remembered misses as well, so the folder added above is found now and the
    // count goes from 3 to 4.
    core->clear_anim_descs();
    EXPECT_NE(core->get_anim_desc("rock", "run"), nullptr);
    EXPECT_EQ(g_anim_built, 4);
}

namespace {

struct AtomDescription : Description {
    // The atom it was built for, which shows up a description handed to the wrong one.
    std::string atom;
};

}  // namespace

// Requests alternating between atoms, and again after the cache is cleared,
// each get the description built for their own atom; a cleared one is built
// anew, never handed out from the cleared cache.
TEST_F(CoreTest, AnimationDescriptionsOfAtomsAskedInTurnStayTheirOwn) {
    g_anim_built = 0;
    CoreHooks().create_anim_description = [](const char* atom, const servlib::storage_folder_c&, const char*,
                                             const char*) -> anim_description_s* {
        ++g_anim_built;
        auto* d = new AtomDescription;
        d->atom = atom;
        return d;
    };
    // Each atom comes twice, but never twice in a row, so keeping just the last answer would not
    // be enough to pass.
    const char* const atoms[] = {"wolf", "bear", "wolf", "moth", "bear", "moth"};
    for (const char* a : {"wolf", "bear", "moth"}) add(std::string(a) + ".atom", "animations {\nrun=run.bft\n}\n");
    core->load_atoms();
    for (int round = 0; round < 2; ++round) {
        // Made anew in each round, because pointers from before the clearing say nothing about the
        // descriptions built after it.
        std::map<std::string, anim_description_s*> first;
        for (const char* a : atoms) {
            auto* d = static_cast<AtomDescription*>(core->get_anim_desc(a, "run"));
            ASSERT_NE(d, nullptr) << a;
            EXPECT_EQ(d->atom, a);
            // emplace leaves an existing entry alone and returns it, so at an atom's second
            // request known still holds the pointer from the first.
            const auto known = first.emplace(a, d).first;
            EXPECT_EQ(known->second, d) << a << " round " << round;
        }
        // Six requests per round cost three builds, one for each atom, so the count is 3 after the
        // first round and 6 after the second.
        EXPECT_EQ(g_anim_built, 3 * (round + 1));
        core->clear_anim_descs();
    }
}
