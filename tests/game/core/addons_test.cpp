/*
 * Tests how a session add-on is laid over the base campaign, how single files are removed, and how
 * the list of campaigns with their save counts is built. The tests write small trees of loose
 * files and packs under the fixture's root, register the base files where they need them, name the
 * add-on in app->sessionadd and then call the core. Mounting is judged mostly by what the global
 * file registry returns for a title. The core services are global too, so they are set before the
 * files are registered and withdrawn at the end.
 */
#include "tests/game/core/core_fixture.h"

#include "game/core/addon_desc.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/files/data_pack.h"
#include "engine/qvt/kernel/files/file_lng.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/servlib/zip_builder.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

class AddonTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        old_cwd_ = std::filesystem::current_path();
        // The core is given only the add-on's name, so the root becomes the current directory,
        // where relative paths such as sessions/extra resolve.
        std::filesystem::current_path(root.path());
        SetCoreServices(core);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the global services no longer refer to the core when
        // the base fixture is torn down.
        SetCoreServices(nullptr);
        ReleaseDataPacks();
        std::filesystem::current_path(old_cwd_);
        CoreTest::TearDown();
    }
    // Only writes the archive to disk. A test mounts it with MountPackFile or leaves that to the
    // core.
    void pack(const std::string& relative, std::vector<std::pair<std::string, std::string>> entries) {
        servlib_test::ZipBuilder zip;
        for (const auto& [name, data] : entries) zip.add(name, data);
        root.write(relative, zip.bytes());
    }
    // The base campaign as the game UI's start registers it.
    void register_base() {
        ASSERT_TRUE(FileScanDirectory(root.at("sessions/base").c_str(), true, false, nullptr));
    }
    // Looks a file up by title and returns its bytes. A missing or unreadable file gives a marker
    // text instead, so a table of cases can expect any outcome as a plain string. The bytes are
    // copied before the close, because the file's data need not outlive it.
    static std::string content(const char* name) {
        File_c* file = FileFind(name);
        if (file == nullptr) return "<none>";
        if (!FileOpen(file)) return "<unreadable>";
        std::string bytes(static_cast<const char*>(file->GetData()), file->GetSize());
        FileClose(file);
        return bytes;
    }
    std::filesystem::path old_cwd_;
};

}  // namespace

TEST_F(AddonTest, AddonFilesReplaceByTheRules) {
    root.write("sessions/base/x.txt", "base x");
    root.write("sessions/base/a.txt", "base a");
    root.write("sessions/base/gone.txt", "hidden");
    root.write("sessions/base/texts/eng.lng", "a=1\r\nb=2\r\n");
    pack("sessions/base/patch_b.qpk", {{"p.txt", "base p"}, {"q.txt", "base q"}});
    // These two files lie outside sessions/base and test the limits of the rules: b.txt must
    // survive a pack entry of the same title, and kept.txt an exclusion.
    root.write("other/b.txt", "other b");
    root.write("other/kept.txt", "kept");
    register_base();
    // The 2 is the rank that the base pack's entries carry into the cases below. An add-on pack of
    // equal rank does not replace them; only a higher one does.
    ASSERT_TRUE(MountPackFile(root.at("sessions/base/patch_b.qpk").c_str(), &RegisterPackEntry, 2));
    ASSERT_TRUE(FileAddOneFile(root.at("other/b.txt").c_str()));
    ASSERT_TRUE(FileAddOneFile(root.at("other/kept.txt").c_str()));
    ASSERT_EQ(content("p.txt"), "base p");

    root.write("sessions/extra/x.txt", "add x");
    root.write("sessions/extra/lang/eng.lng", "b=3\r\nc=4\r\n");
    root.write("sessions/extra/properties.txt",
               "name=Extra\r\ndesc=More of it\r\nexclude {\r\n f=gone.txt\r\n g=kept.txt\r\n}\r\n");
    pack("sessions/extra/mod_add.qpk", {{"a.txt", "pack a"}, {"b.txt", "pack b"}, {"p.txt", "mod p"}});
    pack("sessions/extra/plain.qpk", {{"q.txt", "plain q"}});
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "extra");
    core->mount_session_addon();

    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"x.txt", "add x"},      // a loose add-on file replaces wherever the base one lies
        {"a.txt", "pack a"},     // a pack entry replaces a loose file of the base session
        {"b.txt", "other b"},    // ... but not one outside the base folders
        {"p.txt", "mod p"},      // "mod_" packs (3) outrank the base pack (2)
        {"q.txt", "base q"},     // another add-on pack (2) does not
        {"gone.txt", "<none>"},  // excluded and in the base session
        {"kept.txt", "kept"},    // excluded, but outside the base folders
    };
    for (const auto& c : cases) EXPECT_EQ(content(c.name), c.expected) << c.name;

    // Both sessions have an eng.lng. For language tables the add-on's file does not simply replace
    // the base one: the title now leads to an overlay that joins the two.
    auto* overlay = dynamic_cast<FileLNG_c*>(FileFind("eng.lng"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(FileOpen(overlay));
    // GetSize counts bytes and the joined text is UTF-16, so half of it is the number of
    // characters. The copy is made while the file is still open.
    std::u16string text(overlay->GetSize() / 2, u'\0');
    std::memcpy(text.data(), overlay->GetData(), text.size() * 2);
    FileClose(overlay);
    servlib::block_par_c joined;
    joined.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    // The key a stands only in the base table, c only in the add-on's and b in both, so finding
    // all three proves a join.
    for (const char16_t* key : {u"a", u"b", u"c"}) ASSERT_NE(joined.get_par(key), nullptr);
    EXPECT_TRUE(*joined.get_par(u"b") == servlib::bp_str_t(u"3"));  // the add-on's over the base's

    // The properties name kept.txt as well, but its file lies outside the base folders, so it is
    // not in the list.
    EXPECT_EQ(core->addon.excluded, std::vector<std::string>{"gone.txt"});
    EXPECT_TRUE(core->addon.addon_name == servlib::wstr_c(u"Extra"));
    EXPECT_TRUE(core->addon.addon_desc == servlib::wstr_c(u"More of it"));
    EXPECT_TRUE(core->addon.pending.empty());
    EXPECT_TRUE(core->addon.properties_read);
    // Packs of the base folders mounted later keep the excluded name out.
    EXPECT_FALSE(CoreServices().is_file_allowed(root.at("sessions/base/late.qpk").c_str(), "sub\\gone.txt"));
    // No late.qpk is ever written: the answer rests on the pack's path and the entry's name alone.
    // The entry's own folder does not count, which is why sub\gone.txt is refused above like
    // gone.txt itself.
    EXPECT_TRUE(CoreServices().is_file_allowed(root.at("sessions/base/late.qpk").c_str(), "sub\\other.txt"));
    EXPECT_TRUE(CoreServices().is_file_allowed(root.at("other/late.qpk").c_str(), "gone.txt"));
}

TEST_F(AddonTest, NoAddonOrAnUnsafeOneMountsNothing) {
    root.write("sessions/base/x.txt", "base x");
    // Each folder has an x.txt of its own, so mounting either one would change what content
    // returns.
    root.write("sessions/extra/x.txt", "add x");
    root.write("outside/x.txt", "outside x");
    register_base();
    struct {
        const char* sessionadd;
        // What sessionadd must hold after the call: the base session's own name is emptied, while
        // a refused name stays as it was.
        const char* left;
    } cases[] = {{"base", ""}, {"", ""}, {"../outside", "../outside"}, {"extra/../../outside", "extra/../../outside"}};
    // The last name begins inside an existing folder, but sessions/extra/../../outside goes down
    // one level and up two and ends in outside. The whole path has to be resolved before it can be
    // judged.
    for (const auto& c : cases) {
        coretest::copy(app->sessionadd, sizeof app->sessionadd, c.sessionadd);
        core->mount_session_addon();
        EXPECT_STREQ(app->sessionadd, c.left) << c.sessionadd;
        EXPECT_EQ(content("x.txt"), "base x") << c.sessionadd;
        EXPECT_TRUE(core->addon.pending.empty());
    }
    EXPECT_TRUE(warned("Session add-on \"../outside\" lies outside the sessions folder: nothing mounted"));
}

TEST_F(AddonTest, RemoveFileTakesEachKindItsOwnWay) {
    root.write("sessions/base/game.ini", "a=1");
    root.write("sessions/base/texts.lng", "a=1\r\n");
    pack("sessions/base/patch_b.qpk", {{"inpack.txt", "p"}});
    register_base();
    ASSERT_TRUE(MountPackFile(root.at("sessions/base/patch_b.qpk").c_str(), &RegisterPackEntry, 2));
    root.write("sessions/extra/texts.lng", "b=2\r\n");
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "extra");
    core->mount_session_addon();
    ASSERT_NE(dynamic_cast<FileLNG_c*>(FileFind("texts.lng")), nullptr);

    // The folder part and the letter case of the argument are dropped, and the bare lower-case
    // title comes back. The flag asks for deletion from disk, but a pack entry has no file of its
    // own there, so only its registration goes.
    EXPECT_EQ(core->remove_file("sessions\\base\\INPACK.txt", true), "inpack.txt");
    EXPECT_EQ(FileFind("inpack.txt"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(root.at("sessions/base/patch_b.qpk")));

    // Removing the overlay leaves nothing under the title: the base table it covered does not come
    // back. With the flag false the file on disk stays.
    EXPECT_EQ(core->remove_file("x/texts.lng", false), "texts.lng");
    EXPECT_EQ(FileFind("texts.lng"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(root.at("sessions/extra/texts.lng")));

    EXPECT_EQ(core->remove_file("game.ini", false), "game.ini");
    EXPECT_TRUE(std::filesystem::exists(root.at("sessions/base/game.ini")));
    // The removal above took the title out of the registry, so the file is registered again before
    // the flag is tried as true.
    ASSERT_TRUE(FileAddOneFile(root.at("sessions/base/game.ini").c_str()));
    core->remove_file("game.ini", true);
    EXPECT_FALSE(std::filesystem::exists(root.at("sessions/base/game.ini")));
    // A title that is not registered is no error; the name is returned as for the others.
    EXPECT_EQ(core->remove_file("missing.txt", true), "missing.txt");
}

namespace {

// The session side of the save count: answers 10 × the call's number and
// notes what it was asked.
class addon_count_session_c final : public session_port_c {
public:
    std::uint32_t count_saves(const char* session, const char* sessionadd) const override {
        // The call is const, so asked has to be mutable. The question is noted before the answer
        // is worked out, so the first call gives 10 and not 0.
        asked.push_back(std::string(session) + "/" + sessionadd);
        return static_cast<std::uint32_t>(asked.size() * 10);
    }
    mutable std::vector<std::string> asked;
};

std::string addon_narrow(const servlib::wstr_c& text) {
    std::string out;
    // Each character is cut to one byte, which is enough for the ASCII texts of these tests.
    for (std::uint32_t i = 0; i < text.length(); ++i) out.push_back(static_cast<char>(text.c_str()[i]));
    return out;
}

}  // namespace

// Of the folders written here four become entries: addon, Extra, packed and solo. The folder base
// has no properties, nodesc lacks a description and .svn is skipped, so none of these may appear.
TEST_F(AddonTest, TheAddonListDescribesEveryCampaign) {
    // The base campaign's folder: its language tables name it, one atom has
    // a picture, one picture has no atom.
    root.write("sessions/addon/loc/eng_menu.lng", "addon_name_=Homeland\r\naddon_desc_=The <label=what>\r\n");
    // The description in eng_menu.lng refers to a label that only this second table defines.
    // Labels must therefore be resolved over the tables together, turning "The <label=what>" into
    // "The first game".
    root.write("sessions/addon/loc/eng_more.lng", "what=first game\r\n");
    root.write("sessions/addon/loc/rus_menu.lng", "addon_name_=Other\r\n");
    root.write("sessions/addon/atoms/knight.atom", "k");
    // The picture lies in another folder than knight.atom, so the two are paired by title and not
    // by path.
    root.write("sessions/addon/pics/knight.png", "knight png");
    root.write("sessions/addon/pics/lonely.png", "lonely png");
    // The base campaign's folder holds no screenshot, so its entry takes this file from data
    // instead.
    add("data/basescreenshot.png", "base shot");
    // No properties: no campaign.
    root.write("sessions/base/x.txt", "x");
    // Name and description, a label, a screenshot; version-control folders
    // skipped at every level.
    root.write("sessions/Extra/properties.txt", "name=<label=ex_name>\r\ndesc=More of it\r\nbased=base\r\n");
    root.write("sessions/Extra/screenshot.png", "extra shot");
    root.write("sessions/Extra/eng.lng", "ex_name=Extra Name\r\n");
    // The only wolf pictures lie in version-control folders, so this atom must end up without an
    // image.
    root.write("sessions/Extra/wolf.atom", "w");
    root.write("sessions/Extra/.svn/wolf.png", "svn png");
    root.write("sessions/Extra/CVS/sub/wolf.png", "cvs png");
    root.write("sessions/.svn/properties.txt", "name=svn\r\ndesc=svn\r\n");
    // Everything inside a pack.
    pack("sessions/packed/data.qpk", {{"properties.txt", "name=Packed\r\ndesc=In a pack\r\n"},
                                      {"gfx\\dragon.atom", "d"},
                                      {"gfx\\dragon.png", "dragon png"},
                                      {"screenshot.png", "packed shot"}});
    // A name without a description.
    root.write("sessions/nodesc/properties.txt", "name=Half\r\n");
    // Its own base session: no add-on folder.
    root.write("sessions/solo/properties.txt", "name=Solo\r\ndesc=Alone\r\nbased=solo\r\n");
    // The folder is called Extra, so finding the running campaign from this name must ignore case.
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "extra");

    std::vector<std::unique_ptr<addon_desc_c>> list;
    list.push_back(std::make_unique<addon_desc_c>());  // emptied first
    // The result points into the list, which owns its entries. Every rebuild empties the list
    // first, so a pointer from an earlier call must not be used afterwards.
    addon_desc_c* running = core->build_addon_list(list);
    ASSERT_EQ(list.size(), 4u);

    const addon_desc_c& base = *list[0];
    EXPECT_EQ(addon_narrow(base.name), "Homeland");
    EXPECT_EQ(addon_narrow(base.desc), "The first game");
    EXPECT_EQ(base.session, "addon");
    EXPECT_EQ(base.addon, "");
    EXPECT_EQ(std::string(base.screenshot.begin(), base.screenshot.end()), "base shot");
    ASSERT_EQ(base.images.size(), 1u);
    EXPECT_EQ(std::string(base.images.at("knight").begin(), base.images.at("knight").end()), "knight png");

    // The folders by name ignoring case: Extra, packed, solo.
    const addon_desc_c& extra = *list[1];
    EXPECT_EQ(running, &extra);
    EXPECT_EQ(addon_narrow(extra.name), "Extra Name");
    EXPECT_EQ(addon_narrow(extra.desc), "More of it");
    EXPECT_EQ(extra.session, "base");
    EXPECT_EQ(extra.addon, "extra");
    EXPECT_EQ(std::string(extra.screenshot.begin(), extra.screenshot.end()), "extra shot");
    EXPECT_TRUE(extra.images.empty());

    const addon_desc_c& packed = *list[2];
    EXPECT_EQ(addon_narrow(packed.name), "Packed");
    // The properties in this pack have no based line, so the session falls back to addon, whereas
    // Extra names base itself.
    EXPECT_EQ(packed.session, "addon");
    EXPECT_EQ(packed.addon, "packed");
    EXPECT_EQ(std::string(packed.screenshot.begin(), packed.screenshot.end()), "packed shot");
    // The entry's path has backslashes and a folder, yet the image is keyed by the bare title.
    ASSERT_EQ(packed.images.count("dragon"), 1u);
    EXPECT_EQ(std::string(packed.images.at("dragon").begin(), packed.images.at("dragon").end()), "dragon png");

    const addon_desc_c& solo = *list[3];
    EXPECT_EQ(solo.session, "solo");
    EXPECT_EQ(solo.addon, "");

    // Without an add-on the base session's folder runs; none here describes
    // a campaign, so the base one stays running.
    // The list is rebuilt before its entries are read (the two sides of a
    // comparison are evaluated in no fixed order).
    app->sessionadd[0] = 0;
    running = core->build_addon_list(list);
    EXPECT_EQ(running, list[0].get());
    // With no add-on set, the entry whose session is solo and whose add-on is empty matches.
    coretest::copy(app->session, sizeof app->session, "solo");
    running = core->build_addon_list(list);
    EXPECT_EQ(running, list[3].get());

    // Saves are counted per campaign: the base session of app.ini for an
    // empty session, and nothing without a session port.
    core->count_addon_saves(list);
    EXPECT_EQ(list[0]->save_count, 0u);
    auto counting = std::make_unique<addon_count_session_c>();
    // The core takes ownership of the port below, so a plain pointer is kept to read its notes. It
    // is good only while the core holds that port.
    addon_count_session_c* port = counting.get();
    core->session = std::move(counting);
    // Emptied so that the solo in the last question can only come from the configured session, set
    // to solo above.
    list[3]->session.clear();
    core->count_addon_saves(list);
    EXPECT_EQ(port->asked, (std::vector<std::string>{"addon/", "base/extra", "addon/packed", "solo/"}));
    // The campaigns are asked in list order, so the second gets 2 × 10 = 20 and the fourth 4 × 10
    // = 40.
    EXPECT_EQ(list[1]->save_count, 20u);
    EXPECT_EQ(list[3]->save_count, 40u);
}
