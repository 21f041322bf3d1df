/*
 * Writes small sets of game files, registers them, and checks what a session_desc_c gathers from
 * them and from "session.txt". Locations, units, quests, actors, heroes and chats are found
 * through the global file registry, while the session text adds order, categories, start and
 * autoload. Files must therefore be registered before a description is constructed. The last test
 * adds a session_desc_cache_c and compares the addresses of trees to tell a shared description
 * from one built anew.
 */
#include "game/session/session_desc.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/text/code_page.h"
#include "platform/win/codepage.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A storage tree in its binary form, with the root named as given.
std::string tree_bytes(const char* root_name) {
    // A location's kind goes with its root's name: "game_location_c" is expected among the maps,
    // "game_location_arena_c" among the arenas.
    servlib::storage_folder_c tree(root_name);
    tree.add(new servlib::storage_uint_c(servlib::str_c("x"), 7u));
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(tree.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Puts a zero byte after each character, so "w" becomes 77 00. This holds for ASCII alone: the
// Windows-1251 byte CB would come out as U+00CB instead of U+041B, so the Cyrillic test converts
// through iconv.
std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The 8-bit text in UTF-16LE with its byte-order mark, converted by the C
// library's iconv (not by the engine's own tables).
std::string utf16_by_iconv(const std::string& cp1251) {
    // With the byte order named in "UTF-16LE", iconv writes no byte-order mark, so the return
    // statement puts FF FE in front itself.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = cp1251;
    std::string out(in.size() * 4 + 4, '\0');
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    EXPECT_NE(iconv(cd, &from, &from_left, &to, &to_left), static_cast<std::size_t>(-1));
    iconv_close(cd);
    // iconv lowers to_left by the bytes it wrote, so the difference is the length of the result
    // and the unused tail is cut off.
    out.resize(out.size() - to_left);
    return "\xFF\xFE" + out;
}

class SessionDescTest : public ::testing::Test {
protected:
    // The registry is global and outlives the fixture; it is emptied here, before the root member
    // is destroyed.
    void TearDown() override { FileRemoveAll(); }
    void add(const std::string& name, const std::string& bytes) {
        root.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    }
    std::vector<std::string> names(const std::vector<session_desc_c::location_s>& list) {
        std::vector<std::string> out;
        for (const auto& l : list) out.emplace_back(l.name.c_str());
        return out;
    }
    // The stem up to the first '.' is the name a description uses, so "forest.map.loc" and
    // "forest.base.loc" make one location, and "den.loc" is an arena without ".arena" in its name.
    // "broken.loc" and "bad.act" hold no tree and must be left out.
    void build_session(const std::string& text) {
        add("session.txt", text);
        add("forest.map.loc", tree_bytes("game_location_c"));
        add("forest.base.loc", tree_bytes("game_location_c"));
        add("hills.map.loc", tree_bytes("game_location_c"));
        add("pit.arena.loc", tree_bytes("game_location_arena_c"));
        add("den.loc", tree_bytes("game_location_arena_c"));
        add("town.loc", tree_bytes("game_location_c"));
        add("broken.loc", "not a tree");
        add("guard.lu", tree_bytes("unit"));
        add("q1.qst", tree_bytes("quest"));
        add("zed.act", tree_bytes("actor"));
        add("abe.act", tree_bytes("actor"));
        add("bad.act", "junk");
        add("knight.hero", tree_bytes("hero"));
        add("talk.chat", tree_bytes("chat"));
    }
    zvtest::TempFolder root;
};

}  // namespace

// The "maps" section sets the order of the maps. Category numbers follow "cats" with entries no
// map uses dropped: Wilds is 0 and Cities is 1, so town=c gives 1 and hills=w gives 0.
TEST_F(SessionDescTest, LocationsCategoriesAndOrder) {
    const std::string text =
        "cats {\nw=Wilds\nu=Unused\nc=Cities\n}\n"
        "maps {\ntown=c\nhills=w\nforest=nokey\n}\n"
        "arenas {\npit=\n}\n"
        "caves {\na=den\nb=pit\n}\n"
        "start=Forest\nautoload=nowhere\n";
    for (const std::string& bytes : {text, utf16(text)}) {
        // Both passes register the same file names, so the first pass's entries must go before the
        // second.
        FileRemoveAll();
        build_session(bytes);
        session_desc_c desc;
        EXPECT_EQ(names(desc.maps()), (std::vector<std::string>{"town", "hills", "forest"}));
        auto arenas = names(desc.arenas());
        // names() returned a copy, so sorting it leaves the description's own order for the check
        // of the first arena.
        std::sort(arenas.begin(), arenas.end());
        EXPECT_EQ(arenas, (std::vector<std::string>{"den", "pit"}));
        EXPECT_EQ(desc.arenas().front().name, servlib::str_c("pit"));  // named first
        ASSERT_EQ(desc.category_count(), 2u);
        EXPECT_STREQ(desc.get_category(0).c_str(), "Wilds");
        EXPECT_STREQ(desc.get_category(1).c_str(), "Cities");
        EXPECT_EQ(desc.maps()[0].category, 1);
        EXPECT_EQ(desc.maps()[1].category, 0);
        EXPECT_EQ(desc.maps()[2].category, -1);  // a key "cats" does not know
        EXPECT_EQ(desc.count_locations("Cities"), 1u);
        EXPECT_EQ(desc.count_locations(nullptr), 3u);  // forest, pit, den
        // A category that no map uses is answered like nullptr, with the locations that have no
        // category.
        EXPECT_EQ(desc.count_locations("Unused"), 3u);
        EXPECT_STREQ(desc.get_location(0, "Wilds").c_str(), "hills");
        EXPECT_STREQ(desc.get_location(0, nullptr).c_str(), "forest");
        EXPECT_STREQ(desc.get_location(5, nullptr).c_str(), "");
        EXPECT_TRUE(desc.has_location("FOREST"));
        EXPECT_TRUE(desc.is_arena("Den"));
        EXPECT_FALSE(desc.is_arena("forest"));
        EXPECT_FALSE(desc.has_location("broken"));
        // Names match without regard to case, but the text's spelling is kept: "Forest" stays
        // although the file is "forest".
        EXPECT_STREQ(desc.start().c_str(), "Forest");
        EXPECT_STREQ(desc.autoload().c_str(), "");
        ASSERT_EQ(desc.caves().count(), 2u);
        EXPECT_STREQ(desc.caves()[0].c_str(), "den");

        const servlib::storage_folder_c* bodies = desc.lu_folder().find_folder("lubodies");
        ASSERT_NE(bodies, nullptr);
        EXPECT_NE(bodies->find_folder("guard"), nullptr);
        EXPECT_EQ(desc.quest_folder().get_uint("n2s"), 1u);
        EXPECT_NE(desc.quest_folder().find_folder("q1"), nullptr);
        // Three ".act" files are registered, but "bad.act" gives no entry. "abe" comes first
        // although it was added after "zed".
        ASSERT_EQ(desc.actor_folder().count(), 2u);
        EXPECT_STREQ(desc.actor_folder().get(0)->name().c_str(), "abe");
        EXPECT_NE(desc.hero_folder().find_folder("knight"), nullptr);
        EXPECT_NE(desc.chat_folder().find_folder("talk"), nullptr);
    }
}

TEST_F(SessionDescTest, CyrillicNamesInBothEncodingsAndAnUnknownStartCleared) {
    // The game's code page, as the application installs it at start-up.
    ASSERT_TRUE(zv::installCodePage(platform::CP_1251));
    // The code page is global. The destructor resets it on every way out, also when an ASSERT
    // returns early from the test.
    struct restore_s {
        ~restore_s() { zv::setCodePage(nullptr); }
    } restore;
    // "Леса" (forests) in Windows-1251.
    const std::string forests = "\xCB\xE5\xF1\xE0";
    const std::string text = "cats {\nw=" + forests + "\n}\nmaps {\nforest=w\n}\nstart=nowhere\nautoload=FOREST\n";
    for (const std::string& bytes : {text, utf16_by_iconv(text)}) {
        // The UTF-16 form has two bytes per character plus two for the mark, so its size differs
        // from the text's and tells the passes apart.
        SCOPED_TRACE(bytes.size() == text.size() ? "8-bit" : "UTF-16");
        FileRemoveAll();
        build_session(bytes);
        session_desc_c desc;
        ASSERT_EQ(desc.category_count(), 1u);
        EXPECT_EQ(std::string(desc.get_category(0).c_str()), forests);
        EXPECT_EQ(desc.count_locations(forests.c_str()), 1u);
        EXPECT_STREQ(desc.start().c_str(), "");  // no such location
        EXPECT_STREQ(desc.autoload().c_str(), "FOREST");
    }
}

// Without "session.txt" the locations come from the registry alone, and the categories and the
// start stay empty.
TEST_F(SessionDescTest, NoSessionFileStillScans) {
    add("vale.map.loc", tree_bytes("game_location_c"));
    session_desc_c desc;
    EXPECT_EQ(names(desc.maps()), (std::vector<std::string>{"vale"}));
    EXPECT_EQ(desc.category_count(), 0u);
    EXPECT_STREQ(desc.start().c_str(), "");
}

// Files of every kind interleaved in the registry: each kind keeps the
// registry's order, and only the text after the last '.' decides the kind.
TEST_F(SessionDescTest, EachKindKeepsTheRegistrysOrderByItsLastExtension) {
    add("b.lu", tree_bytes("unit"));
    add("x.qst", tree_bytes("quest"));
    add("a.lu", tree_bytes("unit"));
    // The name still ends at the first '.': this is quest "c", and the next is unit "d".
    add("c.lu.qst", tree_bytes("quest"));
    add("d.qst.lu", tree_bytes("unit"));
    add("e.lux", tree_bytes("unit"));
    add("f.chat.hero", tree_bytes("hero"));
    session_desc_c desc;
    const servlib::storage_folder_c* bodies = desc.lu_folder().find_folder("lubodies");
    ASSERT_NE(bodies, nullptr);
    // The registry's own order of the files of a kind, by their full names.
    auto registry_order = [](const std::vector<std::string>& full_names) {
        std::vector<std::string> stems;
        // Null slots are passed over. A matching name is appended when its slot is reached, so the
        // result follows the slots and not the order of the argument: "d.qst.lu" gives "d"
        // wherever the registry holds it.
        for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i)
            if (const File_c* file = FileTableSlot(i))
                for (const std::string& name : full_names)
                    if (name == file->GetName()) stems.push_back(name.substr(0, name.find('.')));
        return stems;
    };
    std::vector<std::string> got;
    for (std::uint32_t i = 0; i < bodies->count(); ++i) got.emplace_back(bodies->get(i)->name().c_str());
    const std::vector<std::string> bodies_wanted = registry_order({"b.lu", "a.lu", "d.qst.lu"});
    // Guards the comparison: if the registry held none of these names, two empty lists would
    // compare equal.
    ASSERT_EQ(bodies_wanted.size(), 3u);
    EXPECT_EQ(got, bodies_wanted);
    got.clear();
    // Starts at 1 because entry 0 is the number "n2s", not a quest.
    for (std::uint32_t i = 1; i < desc.quest_folder().count(); ++i)
        got.emplace_back(desc.quest_folder().get(i)->name().c_str());
    EXPECT_STREQ(desc.quest_folder().get(0)->name().c_str(), "n2s");
    const std::vector<std::string> quests_wanted = registry_order({"x.qst", "c.lu.qst"});
    ASSERT_EQ(quests_wanted.size(), 2u);
    EXPECT_EQ(got, quests_wanted);
    EXPECT_NE(desc.hero_folder().find_folder("f"), nullptr);
    EXPECT_EQ(desc.chat_folder().count(), 0u);
}

// A description built through a cache is shared by the next while nothing
// it reads changed; a registered, removed or replaced file, other bytes in
// "session.txt" or another storage factory hook builds it again. A
// description taken earlier keeps what it saw.
TEST_F(SessionDescTest, SharedThroughTheCacheUntilAFileOrTheSessionTextChanges) {
    const std::string text = "maps {\nforest=\n}\nstart=forest\n";
    // One case of the test: a label for failure messages, the change made after a description was
    // cached, and what the description built next must show.
    struct change_s {
        const char* what;
        std::function<void()> change;
        std::function<void(const session_desc_c&)> check;
    };
    const servlib::storage_create_hook_t hook = servlib::storage_create_hook;
    const std::vector<change_s> changes = {
        {"a location registered",
         [this] { add("meadow.map.loc", tree_bytes("game_location_c")); },
         [](const session_desc_c& d) { EXPECT_TRUE(d.has_location("meadow")); }},
        {"an actor file removed",
         [] { FileRemove(FileFind("zed.act")); },
         [](const session_desc_c& d) { EXPECT_EQ(d.actor_folder().find_folder("zed"), nullptr); }},
        {"an actor file replaced by other content",
         [this] {
             servlib::storage_folder_c tree("actor");
             tree.add(new servlib::storage_uint_c(servlib::str_c("changed"), 1u));
             servlib::stream_output_memory_c<256> out;
             ASSERT_TRUE(tree.save(out, 0));
             root.write("zed.act", std::string(reinterpret_cast<const char*>(out.data()), out.size()));
             File_c* old = FileFind("zed.act");
             ASSERT_NE(old, nullptr);
             // The new entry takes the old one's directory and name, so the actor count stays at 2
             // and only the content differs.
             EXPECT_TRUE(FileReplace(old, new FileOnDisk_c(old->GetDirectory(), "zed.act", 0, 0)));
         },
         [](const session_desc_c& d) {
             const servlib::storage_folder_c* zed = d.actor_folder().find_folder("zed");
             ASSERT_NE(zed, nullptr);
             EXPECT_NE(zed->find_item("changed"), nullptr);
             EXPECT_EQ(d.actor_folder().count(), 2u);
         }},
        {"the session text rewritten in place",
         [this, &text] {
             std::string changed = text;
             // "start=forest" is 12 characters long. "town" is a location too; an unknown name
             // would be cleared and the check would see an empty start.
             changed.replace(changed.find("start=forest"), 12, "start=town");
             // The registry is not touched here, so only the bytes of the text can show the cache
             // that something changed.
             root.write("session.txt", changed);
         },
         [](const session_desc_c& d) { EXPECT_STREQ(d.start().c_str(), "town"); }},
        {"another storage factory hook",
         [] { servlib::storage_create_hook = [](std::uint32_t) -> servlib::storage_item_base_c* { return nullptr; }; },
         [](const session_desc_c& d) { EXPECT_NE(d.actor_folder().find_folder("zed"), nullptr); }},
    };
    for (const change_s& c : changes) {
        SCOPED_TRACE(c.what);
        FileRemoveAll();
        // Each case begins with the original hook, fresh files and a cache of its own, so no
        // earlier change decides whether trees are shared.
        servlib::storage_create_hook = hook;
        build_session(text);
        session_desc_cache_c cache;
        session_desc_c first(cache);
        session_desc_c again(cache);
        // Nothing changed: the second shares the first's trees; one built
        // without the cache has trees of its own.
        EXPECT_EQ(&again.lu_folder(), &first.lu_folder());
        EXPECT_EQ(&again.actor_folder(), &first.actor_folder());
        const session_desc_c alone;
        EXPECT_NE(&alone.actor_folder(), &first.actor_folder());
        EXPECT_EQ(alone.actor_folder().count(), first.actor_folder().count());
        EXPECT_STREQ(first.start().c_str(), "forest");
        c.change();
        session_desc_c rebuilt(cache);
        // "first" is still alive and holds its trees, so a different address proves a new build
        // and cannot come from reused memory.
        EXPECT_NE(&rebuilt.lu_folder(), &first.lu_folder());
        c.check(rebuilt);
        // The earlier one still describes what it read.
        EXPECT_STREQ(first.start().c_str(), "forest");
        EXPECT_FALSE(first.has_location("meadow"));
        // Holds in every case, also after "zed.act" was removed or replaced: the old trees keep
        // the actor without the item "changed".
        const servlib::storage_folder_c* zed = first.actor_folder().find_folder("zed");
        ASSERT_NE(zed, nullptr);
        EXPECT_EQ(zed->find_item("changed"), nullptr);
        // And the rebuilt one is shared in turn.
        session_desc_c later(cache);
        EXPECT_EQ(&later.actor_folder(), &rebuilt.actor_folder());
    }
    // The hook is global, so the tests that follow need the original back.
    servlib::storage_create_hook = hook;
}
