/*
 * Checks how the JSON sound tables are loaded from data/declarations and how sound samples are
 * opened and shared. Tables writes a linked set of config files into a temporary current folder,
 * SoundTables::create() reads them, and the tests inspect the instance, the static lookups and the
 * captured log. The set holds wrong names and duplicates on purpose, so one load covers the good
 * paths and the reported ones. SoundTables and the sample registry are process-wide state, so each
 * test has to destroy what it created before the next one runs. The sample tests also need a
 * running sound library, which they get from a loopback device.
 */
#include "engine/sound/sound_sample.h"
#include "engine/sound/sound_tables.h"
#include "sound_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace soundtest;

namespace {

// UTF-16LE with a byte-order mark, as a text editor saves it.
std::string utf16le(const std::string& utf8) {
    // The two bytes FF FE are U+FEFF in little-endian order, so the low byte of every unit below
    // comes first.
    std::string out = "\xFF\xFE";
    // Each input byte becomes one 16-bit unit, which is right for ASCII alone: "a" gives 61 00,
    // but a multi-byte UTF-8 character would be split into wrong units. Keep the table texts
    // ASCII.
    for (unsigned char c : utf8) {
        out.push_back(static_cast<char>(c));
        out.push_back('\0');
    }
    return out;
}

// The defaults refer to each other by name: sounds and groups name slots, array elements name
// sounds. A test replaces single members and then calls write(), so renaming an entry here changes
// what other tables resolve to.
struct Tables {
    std::string slots = R"({"slots": {
        "ui": {"maxchannels": 4, "3D": 0, "playalways": 1, "priority": 3},
        "world": {"maxchannels": "8", "3D": 1},
        "voice": {"maxchannels": 2}}})";
    std::string volumeGroups = R"({"volume_groups": {
        "effects_3d": {"slot0": "world", "slot2": "voice"},
        "ui": {"slot0": "", "slot1": "ui", "slot2": "nowhere"},
        "music": {"slot0": "world"}}})";
    std::string matrix = R"({"ducking_matrix": {"num_groups": 2, "m_1_0": 0.5, "m_0_1": "0.25"}})";
    std::string ducking = R"({"ducking": {"speech": {"slot0": "voice", "slot1": "ghost"}, "rest": {"slot0": "ui"}}})";
    std::string infos = R"({"sounds": {
        "click": {"path": "ui/click.wav", "type": "Sound", "slot": "ui", "volume": 0.8, "looped": "yes"},
        "steps": {"type": "array", "slot": "world"},
        "named": {"type": "array", "path": "walk", "slot": "world"},
        "lost": {"path": "x.wav", "slot": "nowhere", "volume": "0.5"},
        "click": {"path": "ui/second.wav", "slot": "ui"}}})";
    std::string arrays = R"({"sound_arrays": {
        "steps_array": {"mode": "ROUND", "delay": 1, "delay_random": 0.5, "sounds": {
            "0": {"name": "click", "time": 1.5, "endoffset": "yes"},
            "1": {"name": "missing", "fadei": 2},
            "3": {"name": "click"}}},
        "walk": {"mode": "sideways"}}})";

    void write(const TempCwd& cwd, bool wide = false) const {
        auto put = [&](const char* name, const std::string& text) {
            // An empty text writes no file, which is how a test makes a table missing. It does not
            // delete a file that an earlier write() left behind.
            if (!text.empty()) cwd.write(std::string("data/declarations/") + name, wide ? utf16le(text) : text);
        };
        put("sound_slots.cfg", slots);
        put("sound_volumegroups.cfg", volumeGroups);
        put("sound_duckingmatrix.cfg", matrix);
        put("sound_ducking.cfg", ducking);
        put("sound_info.cfg", infos);
        put("sound_arrays.cfg", arrays);
    }
};

// The parameter chooses the encoding of the files: true writes UTF-16. TearDown runs before the
// fixture is destructed, so the tables are gone before cwd_ is.
class SoundTablesTest : public testing::TestWithParam<bool> {
protected:
    void TearDown() override { qx::SoundTables::destroy(); }
    TempCwd cwd_;
};

TEST_P(SoundTablesTest, LoadsTheSixTablesInEitherEncoding) {
    Tables().write(cwd_, GetParam());
    LogCapture log;
    ASSERT_TRUE(qx::SoundTables::create());
    qx::SoundTables& t = *qx::SoundTables::instance();
    EXPECT_TRUE(t.initialized());

    ASSERT_EQ(t.slots().size(), 3u);
    const qx::SoundSlot* ui = t.findSlot(u"ui");
    const qx::SoundSlot* world = t.findSlot(u"world");
    const qx::SoundSlot* voice = t.findSlot(u"voice");
    // The pointers are dereferenced below and compared with those in groups and sounds, so the
    // test has to end here if one is null.
    ASSERT_TRUE(ui && world && voice);
    EXPECT_EQ(ui->index, 0u);
    EXPECT_EQ(ui->maxchannels, 4u);
    EXPECT_TRUE(ui->playalways);
    EXPECT_EQ(ui->priority, 3u);
    EXPECT_TRUE(world->is3D);
    EXPECT_EQ(world->maxchannels, 8u);  // a numeric string
    EXPECT_EQ(voice->priority, 0u);     // absent reads as 0

    // slot0 and slot2 without slot1: only slot0's slot.
    const qx::SoundVolumeGroup* effects = qx::SoundTables::findVolumeGroup(u"effects_3d");
    ASSERT_NE(effects, nullptr);
    ASSERT_EQ(effects->slots.size(), 1u);
    EXPECT_EQ(effects->slots[0], world);
    // An empty name is reported once and skipped; reading goes on.
    const qx::SoundVolumeGroup* uiGroup = qx::SoundTables::findVolumeGroup(u"ui");
    ASSERT_NE(uiGroup, nullptr);
    ASSERT_EQ(uiGroup->slots.size(), 1u);
    EXPECT_EQ(uiGroup->slots[0], ui);
    EXPECT_EQ(log.count(u"invalid (empty) slot name"), 1);
    // The sound "lost" names the slot "nowhere" too. A count of 1 therefore also checks that its
    // failed lookup is not reported with this text.
    EXPECT_EQ(log.count(u"can't find slot nowhere"), 1);
    EXPECT_EQ(qx::SoundTables::getVolumeGroupCount(), 3u);

    EXPECT_EQ(t.numGroups(), 2u);
    // Two groups give 2 * 2 cells, stored row by row: cell (row, column) is at row * 2 + column.
    // In a key m_a_b the column is a and the row is b.
    ASSERT_EQ(t.duckingMatrix().size(), 4u);
    EXPECT_FLOAT_EQ(t.duckingMatrix()[0 * 2 + 1], 0.5f);   // m_1_0: row 0, column 1
    EXPECT_FLOAT_EQ(t.duckingMatrix()[1 * 2 + 0], 0.25f);  // m_0_1: row 1, column 0
    // "speech" names the unknown slot "ghost", yet the group still counts: a bad slot is reported
    // without dropping its group.
    EXPECT_EQ(qx::SoundTables::getDuckingGroupCount(), 2u);
    EXPECT_EQ(log.count(u"can't find slot 'ghost' for ducking 'speech'"), 1);

    // A name used twice: two records, the first is found.
    EXPECT_EQ(t.infos().size(), 5u);
    const qx::SoundInfo* click = qx::SoundTables::getSoundInfo(u"click");
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(std::u16string(click->path.c_str()), u"ui/click.wav");
    EXPECT_EQ(click->type, qx::SOUND_TYPE_SOUND);  // "Sound" is no keyword: the default
    EXPECT_FLOAT_EQ(click->volume, 0.8f);
    EXPECT_TRUE(click->looped);
    EXPECT_EQ(click->slot, ui);
    // Group numbers follow the order in the files. "ui" is the second volume group, and "rest",
    // which holds the slot ui, is the second ducking group, so both are 1.
    EXPECT_EQ(click->volumeGroup, 1u);
    EXPECT_EQ(click->duckingGroup, 1u);

    const qx::SoundInfo* steps = qx::SoundTables::getSoundInfo(u"steps");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->type, qx::SOUND_TYPE_ARRAY);
    // An array sound without a path gets its own name plus "_array", here the key of an entry in
    // the arrays table. "named" gives a path, and that one is kept as it stands.
    EXPECT_EQ(std::u16string(steps->path.c_str()), u"steps_array");
    // A slot in two groups (effects_3d first, music later) takes the first.
    EXPECT_EQ(steps->volumeGroup, 0u);
    EXPECT_EQ(std::u16string(qx::SoundTables::getSoundInfo(u"named")->path.c_str()), u"walk");
    const qx::SoundInfo* lost = qx::SoundTables::getSoundInfo(u"lost");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->slot, nullptr);
    EXPECT_FLOAT_EQ(lost->volume, 0.5f);
    // 0 is also the index of effects_3d, so the number alone does not tell a sound without a slot
    // from one in the first group. The null slot and the log do.
    EXPECT_EQ(lost->volumeGroup, 0u);
    EXPECT_TRUE(log.has(u"invalid pointer"));
    EXPECT_TRUE(log.has(u"can't find ducking group for slot ''"));

    const qx::SoundArray* array = qx::SoundTables::getSoundArray(u"steps_array");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->mode, qx::ARRAY_MODE_ROUND);  // the mode alone is lower-cased
    ASSERT_EQ(array->elements.size(), 2u);          // 0, 1 and 3: the keys stop at the gap
    EXPECT_EQ(array->elements[0].info, click);
    EXPECT_FLOAT_EQ(array->elements[0].time, 1.5f);
    EXPECT_TRUE(array->elements[0].endoffset);
    // An element whose sound is unknown keeps its place with a null info, and its other fields are
    // still read. Code that walks the elements must expect the null.
    EXPECT_EQ(array->elements[1].info, nullptr);
    EXPECT_FLOAT_EQ(array->elements[1].fadei, 2.0f);
    EXPECT_FLOAT_EQ(array->delay_random, 0.5f);
    const qx::SoundArray* walk = qx::SoundTables::getSoundArray(u"walk");
    ASSERT_NE(walk, nullptr);
    // An unknown mode falls back to random with one report, and an array without "sounds" is kept
    // with no elements.
    EXPECT_EQ(walk->mode, qx::ARRAY_MODE_RANDOM);
    EXPECT_TRUE(walk->elements.empty());
    EXPECT_EQ(log.count(u"unknown playlist mode <sideways>"), 1);
}

INSTANTIATE_TEST_SUITE_P(Encodings, SoundTablesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Utf16" : "Utf8"; });

class SoundTablesFailTest : public testing::Test {
protected:
    void TearDown() override { qx::SoundTables::destroy(); }
    TempCwd cwd_;
};

// Each case spoils one table and leaves the others intact. The number of sound infos shows whether
// the load got past that point: 0 when it stopped, 5 when it ran through.
TEST_F(SoundTablesFailTest, AFailingTableStopsTheLoadThere) {
    struct Case {
        const char* what;
        void (*change)(Tables&);
        // Null means that the load must succeed. With zero groups it does, leaving an empty
        // matrix, while a negative count fails.
        const char16_t* report;
        std::size_t infos;
    };
    const Case cases[] = {
        {"no ducking file", [](Tables& t) { t.ducking.clear(); }, u"failed to initialize ducking table", 0},
        {"negative groups", [](Tables& t) { t.matrix = R"({"ducking_matrix": {"num_groups": -3}})"; },
         u"failed to initialize ducking matrix table", 0},
        {"zero groups", [](Tables& t) { t.matrix = R"({"ducking_matrix": {"num_groups": 0}})"; }, nullptr, 5},
        {"wrong key", [](Tables& t) { t.volumeGroups = R"({"groups": {}})"; },
         u"failed to initialize volume groups table", 0},
        {"bad json", [](Tables& t) { t.infos = R"({"sounds": {"a": })"; }, u"failed to initialize sound info table", 0},
        {"no slots file", [](Tables& t) { t.slots.clear(); }, u"failed to initialize sound slots table", 0},
    };
    for (const Case& c : cases) {
        // Without this, a file from the previous case would stand in for one that this case leaves
        // out. The relative path is right because cwd_ has made its temporary folder the current
        // one.
        std::filesystem::remove_all("data");
        Tables tables;
        c.change(tables);
        tables.write(cwd_);
        LogCapture log;
        qx::SoundTables::create();
        // The instance exists even when the load failed, so its state can be read and the lookup
        // below must answer null instead of crashing.
        const qx::SoundTables& t = *qx::SoundTables::instance();
        EXPECT_EQ(t.infos().size(), c.infos) << c.what;
        if (c.report != nullptr) {
            EXPECT_FALSE(t.initialized()) << c.what;
            EXPECT_TRUE(log.has(c.report)) << c.what;
            EXPECT_TRUE(t.arrays().empty()) << c.what;
            EXPECT_EQ(qx::SoundTables::getSoundInfo(u"click"), nullptr) << c.what;
        } else {
            EXPECT_TRUE(t.initialized()) << c.what;
            EXPECT_TRUE(t.duckingMatrix().empty()) << c.what;
        }
        qx::SoundTables::destroy();
    }
    LogCapture log;
    // The last case left no slots file; writing the full set restores it before the lookups by
    // wrong names.
    Tables().write(cwd_);
    qx::SoundTables::create();
    EXPECT_EQ(qx::SoundTables::getSoundInfo(u""), nullptr);
    EXPECT_TRUE(log.has(u"can't find sound info ''"));
    EXPECT_EQ(qx::SoundTables::getSoundInfo(u"Click"), nullptr);  // names are case-sensitive
}

// Names and paths longer than their field are cut, not refused: 100 characters become 63 for a
// slot, 300 become 255 for a sound and 400 become 259 for a path.
TEST(SoundTablesNames, LongNamesTruncateToTheirCapacities) {
    TempCwd cwd;
    const std::string longSlot(100, 's');
    const std::string longSound(300, 'n');
    Tables tables;
    tables.slots = R"({"slots": {")" + longSlot + R"(": {}}})";
    // The tables that would name slots or sounds by their default names are emptied, because those
    // entries no longer exist here.
    tables.volumeGroups = R"({"volume_groups": {}})";
    tables.ducking = R"({"ducking": {}})";
    tables.infos = R"({"sounds": {")" + longSound + R"(": {"path": ")" + std::string(400, 'p') + R"("}}})";
    tables.arrays = R"({"sound_arrays": {}})";
    tables.write(cwd);
    qx::SoundTables::create();
    const qx::SoundTables& t = *qx::SoundTables::instance();
    ASSERT_EQ(t.slots().size(), 1u);
    EXPECT_EQ(t.slots()[0]->name.length(), 63u);
    ASSERT_EQ(t.infos().size(), 1u);
    EXPECT_EQ(t.infos()[0]->name.length(), 255u);
    EXPECT_EQ(t.infos()[0]->path.length(), 259u);
    // The record is stored under the cut name, so the first 255 characters find it.
    EXPECT_NE(qx::SoundTables::getSoundInfo(wide(longSound.substr(0, 255)).c_str()), nullptr);
    qx::SoundTables::destroy();
}

// ---------------------------------------------------------------------------

class SoundSampleTest : public testing::Test {
protected:
    // Both files have the same name but last 0.5 s and 0.25 s, so the length of a sample tells
    // which folder it came from.
    void SetUp() override {
        loopback_ = std::make_unique<Loopback>();
        cwd_.write("data/sounds/ui/click.wav", toneWave(8000, 0.5f));
        cwd_.write("data/sounds/ui/fastanim/click.wav", toneWave(8000, 0.25f));
    }
    void TearDown() override {
        // Samples go first, while the library still runs; resetting loopback_ shuts it down.
        qx::SoundSample::destroyAll();
        loopback_.reset();
    }
    static qx::SoundInfo info(const std::u16string& path) {
        qx::SoundInfo i;
        i.path.assign(path.c_str());
        return i;
    }
    TempCwd cwd_;
    std::unique_ptr<Loopback> loopback_;
};

TEST_F(SoundSampleTest, OneFileIsLoadedOnceAndSharedWithAReport) {
    const qx::SoundInfo first = info(u"ui/click.wav");
    // Equal in content to the first but a separate object. The report expected below therefore
    // depends on which info object is passed, not on what it holds.
    const qx::SoundInfo second = info(u"ui/click.wav");
    LogCapture log;
    qx::SoundSample* a = qx::SoundSample::open(&first, false);
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->getLength(), 0.5f);
    EXPECT_EQ(qx::SoundSample::open(&first, false), a);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(qx::SoundSample::open(&second, false), a);
    ASSERT_EQ(log.records.size(), 3u);
    EXPECT_EQ(log.records[0].text, u"two same samples with different sound infos");
    EXPECT_EQ(log.records[1].text, u"  ui/click.wav");
    EXPECT_EQ(log.records[2].text, u"  ui/click.wav");

    // The flag puts "fastanim" before the file name. The changed path is also the registry key, so
    // both variants of one info live side by side as separate samples.
    qx::SoundSample* fast = qx::SoundSample::open(&first, true);
    ASSERT_NE(fast, nullptr);
    EXPECT_NE(fast, a);
    EXPECT_EQ(std::u16string(fast->key().c_str()), u"ui/fastanim/click.wav");
    EXPECT_FLOAT_EQ(fast->getLength(), 0.25f);

    const qx::SoundInfo missing = info(u"ui/none.wav");
    EXPECT_EQ(qx::SoundSample::open(&missing, false), nullptr);
    EXPECT_TRUE(log.has(u"can't load sample 'cwd:/data/sounds/ui/none.wav'"));
}

TEST_F(SoundSampleTest, TheRegistryHoldsAThousandAndTwentyFourKeys) {
    const std::string wave = toneWave(8000, 0.01f);
    std::vector<qx::SoundInfo> infos;
    infos.reserve(1025);
    for (int i = 0; i < 1025; ++i) {
        cwd_.write("data/sounds/many/" + std::to_string(i) + ".wav", wave);
        infos.push_back(info(u"many/" + wide(std::to_string(i)) + u".wav"));
    }
    // Fills the registry to its limit with distinct paths; a repeated path would share a sample
    // and take no new key. The infos are complete before the first open(), so their addresses no
    // longer move.
    for (int i = 0; i < 1024; ++i) ASSERT_NE(qx::SoundSample::open(&infos[static_cast<std::size_t>(i)], false), nullptr) << i;
    LogCapture log;
    EXPECT_EQ(qx::SoundSample::open(&infos[1024], false), nullptr);
    EXPECT_TRUE(log.has(u"hash overflow"));
    // Freeing the samples frees the keys.
    qx::SoundSample::destroyAll();
    EXPECT_NE(qx::SoundSample::open(&infos[1024], false), nullptr);
}

}  // namespace
