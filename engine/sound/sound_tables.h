// qx::SoundTables: the game's sound configuration, six JSON tables under
// "cwd:/data/declarations/" (slots, volume groups, ducking matrix, ducking
// groups, sound infos, sound arrays), loaded once at start-up and found by
// name. qx::SoundSample (sound_sample.h) loads each sound file once.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/hash_map.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

// Volume groups, ducking groups and sound infos refer to a slot by its address without owning it,
// so a slot must not be moved or freed while they are in use.
struct SoundSlot {
    std::uint32_t index = 0;
    zv::FixedString<64> name;
    std::uint32_t maxchannels = 0;
    bool is3D = false;
    bool playalways = false;
    std::uint32_t priority = 255;
};

// The slots listed here are borrowed; SoundTables owns them through slots_, and a group must not
// delete them.
struct SoundVolumeGroup {
    std::vector<SoundSlot*> slots;
    zv::FixedString<64> name;
    std::uint32_t index = 0;
};

struct Ducking {
    std::uint32_t index = 0;
    zv::FixedString<64> name;
    std::vector<SoundSlot*> slots;
};

// Both enums are fixed to one byte to match SoundInfo::type and SoundArray::mode, which hold the
// values as plain std::uint8_t, so the compiler won't notice a value taken from the wrong enum.
enum : std::uint8_t { SOUND_TYPE_SOUND = 0, SOUND_TYPE_STREAM = 1, SOUND_TYPE_ARRAY = 2 };
enum : std::uint8_t { ARRAY_MODE_ROUND = 0, ARRAY_MODE_SHUFFLE = 1, ARRAY_MODE_RANDOM = 2 };

struct SoundInfo {
    zv::FixedString<256> name;
    zv::FixedString<260> path;
    std::uint8_t type = SOUND_TYPE_SOUND;
    // Borrowed, and null until a slot has been assigned, so test it before use.
    const SoundSlot* slot = nullptr;
    float volume = 0.0f;
    float volumeVariation = 0.0f;
    float frequency = 0.0f;
    float frequencyVariation = 0.0f;
    float distanceMin = 0.0f;
    float distanceMax = 0.0f;
    float distanceAudiable = 0.0f;
    bool looped = false;
    bool nonblocking = false;
    std::uint32_t volumeGroup = 0;
    std::uint32_t duckingGroup = 0;
};

struct SoundArrayElement {
    // Points at an entry that must already exist, so the sound infos have to be in place before an
    // array can refer to them.
    const SoundInfo* info = nullptr;
    float fadei = 0.0f;
    float fadeo = 0.0f;
    float time = 0.0f;
    float timernd = 0.0f;
    bool endoffset = false;
};

struct SoundArray {
    zv::FixedString<128> name;
    std::uint8_t mode = ARRAY_MODE_RANDOM;
    float delay = 0.0f;
    float delay_random = 0.0f;
    std::vector<SoundArrayElement> elements;
};

std::uint8_t convertMode(const char16_t* text);
std::uint8_t convertType(const char16_t* text);

// Five tables pair a vector of unique_ptr, which owns the entries, with a hash map from name to
// plain pointer. The separate allocation keeps an entry at one address while its vector grows, so
// the pointers in the maps, groups, infos and array elements stay valid. Removing an entry means
// clearing those pointers too.
class SoundTables {
public:
    // Builds the tables from the six files when none exist; true always.
    static bool create();
    static void destroy();
    // The tables, or null before create.
    static SoundTables* instance();

    SoundTables();
    ~SoundTables();
    SoundTables(const SoundTables&) = delete;
    SoundTables& operator=(const SoundTables&) = delete;

    // Null or empty names log an Error; an unknown name answers null quietly.
    static const SoundInfo* getSoundInfo(const char16_t* name);
    static const SoundArray* getSoundArray(const char16_t* name);
    static SoundVolumeGroup* findVolumeGroup(const char16_t* name);
    static std::uint32_t getVolumeGroupCount();
    static std::uint32_t getDuckingGroupCount();

    bool _findVolumeGroup(const SoundSlot* slot, std::uint32_t& index) const;
    bool _findDuckingGroup(const SoundSlot* slot, std::uint32_t& index) const;

    // Each loads its file (a path of the file manager); false fails the table.
    bool loadSoundSlots(const char16_t* path);
    bool loadVolumeGroups(const char16_t* path);
    bool loadDuckingMatrix(const char16_t* path);
    bool loadDucking(const char16_t* path);
    bool loadSoundInfo(const char16_t* path);
    bool loadSoundArray(const char16_t* path);

    bool initialized() const { return initialized_; }
    std::uint32_t numGroups() const { return numGroups_; }
    // One flat vector without row bounds, so a reader has to turn row and column into a single
    // index itself.
    const std::vector<float>& duckingMatrix() const { return matrix_; }
    const std::vector<std::unique_ptr<SoundSlot>>& slots() const { return slots_; }
    const std::vector<std::unique_ptr<SoundVolumeGroup>>& volumeGroups() const { return volumeGroups_; }
    const std::vector<std::unique_ptr<Ducking>>& duckingGroups() const { return duckings_; }
    const std::vector<std::unique_ptr<SoundInfo>>& infos() const { return infos_; }
    const std::vector<std::unique_ptr<SoundArray>>& arrays() const { return arrays_; }
    const SoundSlot* findSlot(const char16_t* name) const;

private:
    bool initialized_ = false;
    zv::HashString<SoundSlot*> slotsByName_{128};
    // Members are destroyed in reverse order of declaration: arrays_ goes before infos_, and the
    // groups and infos go before slots_, so no entry outlives what it points at. A new table
    // belongs after the tables it refers to.
    std::vector<std::unique_ptr<SoundSlot>> slots_;
    zv::HashString<SoundVolumeGroup*> volumeGroupsByName_{128};
    std::vector<std::unique_ptr<SoundVolumeGroup>> volumeGroups_;
    std::uint32_t numGroups_ = 0;
    std::vector<float> matrix_;
    std::uint32_t duckingCount_ = 0;
    zv::HashString<Ducking*> duckingsByName_{128};
    std::vector<std::unique_ptr<Ducking>> duckings_;
    zv::HashString<SoundInfo*> infosByName_{4096};
    std::vector<std::unique_ptr<SoundInfo>> infos_;
    zv::HashString<SoundArray*> arraysByName_{128};
    std::vector<std::unique_ptr<SoundArray>> arrays_;
};

}  // namespace qx
