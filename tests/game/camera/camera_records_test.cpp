/*
 * Exercises the camera parameters and the stored camera records without a running game. Parameters
 * are checked alone, then read from a config block held in memory. Arena and hero records are
 * filled with distinct numbers, saved to a storage folder, loaded into a second record and saved
 * again, so that the two saves can be compared byte for byte. The remaining tests fix the smallest
 * field of view that is applied and show that records of the wrong size or storage kind leave the
 * values already held untouched.
 */
#include "game/camera/camera_records.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/map_camera_params.h"
#include "tests/game/camera/camera_fixture.h"

#include <string>

namespace {

using CameraRecordsTest = camtest::CameraTest;

// Widens ASCII text to little-endian UTF-16 with its byte-order mark: 'D' becomes the bytes 44 00.
// Characters beyond ASCII would not survive this simple zero padding.
std::string utf16(const std::string& text) {
    std::string out("\xff\xfe", 2);
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

// fields() views the parameters as twelve floats in the order of kKeys. Writing 7 to index 4 and
// reading pitch_max_up after the reset ties that index to the named member.
TEST(MapCameraParams, DefaultsAndKeysInFieldOrder) {
    map_camera_params_s p;
    const float defaults[12] = {18, 40, 45, 15, 90, 90, 1, 4, 18, 3, 90, 50};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p.fields()[i], defaults[i]) << map_camera_params_s::kKeys[i];
    p.fields()[4] = 7;
    p.set_defaults();
    EXPECT_EQ(p.pitch_max_up, 90);
}

TEST_F(CameraRecordsTest, GamecameraBlockIsReadFromEightBitAndWideConfigText) {
    const std::string text =
        "gamecamera {\n DIST=12.5\n PITCH_MIN_DOWN=20\n DIST_MIN=6\n FOV=40\n ARENA_FOV=25\n}\nother {\n DIST=99\n}\n";
    // Both encodings go through the same load call with the same flag, so the loader has to tell
    // them apart from the bytes alone.
    for (const std::string& bytes : {text, utf16(text)}) {
        servlib::block_par_c table;
        // The size is in bytes, not characters: the wide form is twice the text's length plus two
        // for the mark.
        ASSERT_GT(table.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false), 0u);
        const servlib::block_par_c* block = table.get_block(u"gamecamera");
        ASSERT_NE(block, nullptr);
        map_camera_params_s p;
        p.pitch = 33;  // a key the block lacks keeps its value
        p.load_block(*block);
        EXPECT_EQ(p.dist, 12.5f);
        EXPECT_EQ(p.pitch_min_down, 20);
        EXPECT_EQ(p.dist_min, 6);
        EXPECT_EQ(p.fov, 40);
        EXPECT_EQ(p.pitch, 33);
        // DIST_MAX is missing from the block as well, so the default of 18 stays. Likewise dist
        // above is 12.5 and not 99, because the sibling block "other" is never passed to
        // load_block.
        EXPECT_EQ(p.dist_max, 18);
    }
}

TEST_F(CameraRecordsTest, ArenaRecordRoundTripsByteForByte) {
    arena_camera_record_s r;
    float* f = reinterpret_cast<float*>(&r);
    // Gives -3.0 to 10.0 in steps of 0.5. Each value is distinct and exact in a float, so two
    // swapped fields cannot compare equal. The cast relies on the record being 27 floats in a row.
    for (int i = 0; i < 27; ++i) f[i] = 0.5f * static_cast<float>(i) - 3.0f;
    servlib::storage_folder_c first("save");
    r.save(first);
    const servlib::storage_item_base_c* item = first.find_item("cam_ar");
    ASSERT_NE(item, nullptr);
    std::uint32_t size = 0;
    const void* bytes = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
    // 27 floats of 4 bytes each.
    ASSERT_EQ(size, 108u);
    // The Part's order: target, centre, dist ... then yaw, pitch, fov.
    float stored[27];
    // Copied out because the stored bytes are untyped. The checks below compare fixed stored
    // positions with members by name, so they test the saved order and not merely that save and
    // load agree with each other.
    std::memcpy(stored, bytes, sizeof stored);
    EXPECT_EQ(stored[8], r.dist);
    EXPECT_EQ(stored[20], r.pitch_centre);
    EXPECT_EQ(stored[24], r.yaw);
    EXPECT_EQ(stored[26], r.fov);

    arena_camera_record_s loaded;
    ASSERT_TRUE(loaded.load(*item));
    servlib::storage_folder_c second("save");
    loaded.save(second);
    std::uint32_t size2 = 0;
    const void* bytes2 = static_cast<const servlib::storage_file_c*>(second.find_item("cam_ar"))->get_data(size2);
    ASSERT_EQ(size2, size);
    // The pointer still refers to data inside the first folder, which has to stay alive until this
    // comparison.
    EXPECT_EQ(std::memcmp(bytes, bytes2, size), 0);
}

TEST_F(CameraRecordsTest, HeroRecordRoundTripsAndAcceptsTheSingleFileForm) {
    hero_camera_record_s r;
    // Parameters become 100 to 111, so the last of them, fov, is 111; the single-file check at the
    // end relies on that.
    for (int i = 0; i < 12; ++i) r.params.fields()[i] = 100.0f + static_cast<float>(i);
    r.yaw = 1.25f, r.pitch = 0.5f, r.fov = 0.9f;
    for (int i = 0; i < 4; ++i) r.look_at[i] = 10.0f + static_cast<float>(i), r.hero[i] = 20.0f + static_cast<float>(i);
    servlib::storage_folder_c first("save");
    r.save(first);
    const auto* lah = static_cast<const servlib::storage_folder_c*>(first.find_item("cam_lah"));
    ASSERT_NE(lah, nullptr);
    ASSERT_EQ(lah->kind(), static_cast<std::uint32_t>(servlib::storage_kind_folder));
    std::uint32_t d1 = 0, d2 = 0;
    static_cast<const servlib::storage_file_c*>(lah->find_item("d1"))->get_data(d1);
    static_cast<const servlib::storage_file_c*>(lah->find_item("d2"))->get_data(d2);
    // "d1" holds the 12 parameters plus yaw, pitch and fov: 15 floats, 60 bytes. "d2" holds
    // look_at and hero with 4 floats each: 32 bytes.
    EXPECT_EQ(d1, 60u);
    EXPECT_EQ(d2, 32u);

    hero_camera_record_s loaded;
    const hero_camera_record_s::loaded_s found = loaded.load(*lah);
    EXPECT_TRUE(found.has_d1);
    EXPECT_TRUE(found.has_d2);
    servlib::storage_folder_c second("save");
    loaded.save(second);
    for (const char* child : {"d1", "d2"}) {
        std::uint32_t a = 0, b = 0;
        const void* x = static_cast<const servlib::storage_file_c*>(lah->find_item(child))->get_data(a);
        const void* y = static_cast<const servlib::storage_file_c*>(
                            static_cast<const servlib::storage_folder_c*>(second.find_item("cam_lah"))->find_item(child))
                            ->get_data(b);
        ASSERT_EQ(a, b) << child;
        EXPECT_EQ(std::memcmp(x, y, a), 0) << child;
    }

    // A plain "cam_lah" file is "d1" alone: parameters and angles, not the look-at point.
    std::vector<std::uint8_t> bytes;
    // The same writer that fills the "d1" child supplies the bytes here, so both forms share one
    // layout.
    r.write_d1(bytes);
    servlib::storage_file_c single("cam_lah", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    hero_camera_record_s plain;
    const hero_camera_record_s::loaded_s only = plain.load(single);
    EXPECT_TRUE(only.has_d1);
    EXPECT_FALSE(only.has_d2);
    EXPECT_EQ(plain.params.fov, 111.0f);
    EXPECT_EQ(plain.yaw, 1.25f);
    EXPECT_EQ(plain.look_at[0], 0.0f);
}

TEST_F(CameraRecordsTest, FieldsOfViewOfOneDegreeOrLessAreNotRestored) {
    // One degree is about 0.017453292 radians. The limit itself is refused and 0.0174533, just
    // above it, is accepted, so the comparison is strict; negative values fail it too.
    struct row_s {
        float fov;
        bool applies;
    } rows[] = {{0.0f, false}, {0.017453292f, false}, {0.0174533f, true}, {0.8f, true}, {-1.0f, false}};
    for (const row_s& row : rows) {
        hero_camera_record_s r;
        r.fov = row.fov;
        EXPECT_EQ(r.fov_applies(), row.applies) << row.fov;
    }
}

TEST_F(CameraRecordsTest, ShortOrMisshapenRecordsAreRefusedWithAMessage) {
    arena_camera_record_s kept;
    kept.yaw = 2.0f;
    // One byte below and one above the 108 that are expected: the size has to match exactly, so a
    // longer record is not simply cut.
    const std::string shorter(107, '\x01'), longer(109, '\x01');
    for (const std::string& bytes : {shorter, longer}) {
        // Emptied on each pass so that the single message counted below can only come from this
        // load.
        DAchtungRecentTexts().clear();
        servlib::storage_file_c item("cam_ar", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        EXPECT_FALSE(kept.load(item));
        EXPECT_EQ(kept.yaw, 2.0f);
        ASSERT_EQ(DAchtungRecentTexts().count, 1u);
        EXPECT_NE(std::string(DAchtungRecentTexts().texts[0]).find("cam_ar"), std::string::npos);
    }
    // The name is right but the item is a folder, so the name alone is not enough for a load.
    servlib::storage_folder_c not_a_file("cam_ar");
    EXPECT_FALSE(kept.load(not_a_file));

    hero_camera_record_s hero;
    hero.yaw = 3.0f;
    hero.look_at[0] = 4.0f;
    servlib::storage_folder_c lah("cam_lah");
    // 59 and 31 bytes are each one short of the full 60 and 32. The two children are judged
    // separately, which is why both flags are checked.
    lah.add(new servlib::storage_file_c("d1", shorter.data(), 59));
    lah.add(new servlib::storage_file_c("d2", shorter.data(), 31));
    const hero_camera_record_s::loaded_s found = hero.load(lah);
    EXPECT_FALSE(found.has_d1);
    EXPECT_FALSE(found.has_d2);
    EXPECT_EQ(hero.yaw, 3.0f);
    EXPECT_EQ(hero.look_at[0], 4.0f);
    // A folder without children leaves everything.
    servlib::storage_folder_c empty("cam_lah");
    EXPECT_FALSE(hero.load(empty).has_d1);
}

}  // namespace
