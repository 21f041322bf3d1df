/*
 * Keeps one player's text slots and flags in memory and moves them to and from a chunked file. The
 * first Instance() call builds the manager, makes the folders and loads the file, so the personal
 * folder and the Steam module must be ready by then. Setters change only the memory; serialize()
 * has to be called to keep a change. Both directions share the two chunk tags and the
 * zero-terminated slot format, so load() and serialize() must change together.
 */
#include "game/app/profile_manager.h"

#include "game/app/app_log.h"
#include "game/app/module_steam.h"
#include "game/core/app_state.h"

#include "engine/fileadv/chunk.h"
#include "engine/servlib/files/path_fixed.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char16_t* kProfileFile = u"profile.dat";

// Digits and the minus sign are ASCII, so widening char by char gives correct UTF-16.
std::u16string decimal(std::int32_t value) {
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// One zero-terminated UTF-16 string; false (the stream after its
// terminator) when it is longer than a slot holds, false at the stream's
// end.
bool read_slot_text(zv::StreamRead& in, ProfileManager::slot_s& out, bool& ended) {
    ProfileManager::slot_s read;
    std::uint32_t n = 0;
    for (;;) {
        std::uint16_t unit = 0;
        if (!in.read(&unit, 2, 1, nullptr)) {
            ended = true;
            return false;
        }
        if (unit == 0) break;
        // Units past the 31st are counted but not stored. Reading on to the terminator leaves the
        // stream at the next slot's text even when this one is refused.
        if (n < ProfileManager::kSlotUnits - 1) read.text[n] = static_cast<char16_t>(unit);
        ++n;
    }
    if (n > ProfileManager::kSlotUnits - 1) return false;
    read.length = n;
    out = read;
    return true;
}

}  // namespace

ProfileManager& ProfileManager::Instance() {
    static ProfileManager manager;
    return manager;
}

ProfileManager::ProfileManager() {
    // The root comes first because the player's folder lies inside it. A failure is only logged,
    // and load() still runs.
    const std::int32_t root = zv::FileManager::createDirectory(profiles_root().c_str(), true);
    if (root != zv::FILE_OK)
        qx::logRecord(zv::LOG_ERROR, u"ProfileManager", __LINE__, u"ProfileManager::ProfileManager", u"Failed to create profile directory: ",
                    decimal(root).c_str());
    const std::int32_t current = zv::FileManager::createDirectory(current_profile_dir().c_str(), true);
    if (current != zv::FILE_OK)
        qx::logRecord(zv::LOG_ERROR, u"ProfileManager", __LINE__, u"ProfileManager::ProfileManager", u"Failed to create current profile directory: ",
                    decimal(current).c_str());
    load();
}

ProfileManager::slot_s ProfileManager::get_slot(std::uint32_t index) const {
    return index < kSlots ? slots_[index] : slot_s{};
}

void ProfileManager::set_slot(const slot_s& slot, std::uint32_t index) {
    if (index >= kSlots) return;
    slot_s& to = slots_[index];
    // Clearing first leaves zeros after the copied text, so a shorter text keeps no tail of the
    // old one. A length of 40 is cut to 31, which leaves the last unit as terminator.
    to = slot_s{};
    to.length = std::min(slot.length, kSlotUnits - 1);
    std::copy(slot.text, slot.text + to.length, to.text);
}

std::uint8_t ProfileManager::get_flag(std::uint32_t index) const { return index < kFlags ? flags_[index] : 0; }

std::u16string ProfileManager::profiles_root() const {
    char16_t wide[260] = {};
    zv::ansiToWide(personal_folder(), wide, 260);
    return std::u16string(wide) + u"profiles/";
}

std::u16string ProfileManager::current_profile_dir() const {
    std::u16string id;
    ModuleSteam_c::Instance()->getUserIdTextW(id);
    return profiles_root() + id + u"/";
}

void ProfileManager::load() {
    zv::FilePath path;
    zv::normalizePath(path, (current_profile_dir() + kProfileFile).c_str(),
                      zv::NORMALIZE_DOTS | zv::NORMALIZE_BACKSLASHES | zv::NORMALIZE_LOWER);
    if (zv::FileManager::fileExists(path.c_str()) != zv::FILE_OK) return;
    fileadv::ChunkReader in(path.c_str());
    std::uint32_t tag = 0;
    while (in.begin(tag)) {
        if (tag == kFlagsTag) {
            std::uint8_t flags[kFlags] = {};
            // The flags go through a local array, so a failed read leaves the current ones alone.
            if (in.read(flags, 1, kFlags, nullptr)) std::memcpy(flags_, flags, kFlags);
            in.end(1);
        } else if (tag == kSlotsTag) {
            bool ended = false;
            // Only the stream's end stops the loop. A slot that is too long keeps its old text and
            // the next one is still read.
            for (std::uint32_t i = 0; i < kSlots && !ended; ++i) read_slot_text(in, slots_[i], ended);
            in.end(1);
        } else {
            in.end(1);
        }
    }
}

void ProfileManager::serialize() {
    const std::u16string path = current_profile_dir() + kProfileFile;
    std::unique_ptr<zv::StreamWrite> file =
        zv::FileManager::openFileWrite(path.c_str(), zv::SHARE_READING, zv::OPEN_FLAG_CREATE_ALWAYS);
    if (!file) {
        qx::logRecord(zv::LOG_ERROR, u"ProfileManager", __LINE__, u"ProfileManager::serialize", u"Failed to write-open profile file: ", path.c_str());
        return;
    }
    fileadv::ChunkWriter out(file.release(), path.c_str(), true);
    out.begin(kFlagsTag, 1);
    out.write(flags_, 1, kFlags);
    out.end(1);
    out.begin(kSlotsTag, 1);
    for (const slot_s& slot : slots_) {
        std::uint16_t units[kSlotUnits] = {};
        for (std::uint32_t i = 0; i < slot.length; ++i) units[i] = slot.text[i];
        // The extra unit is the terminator read_slot_text looks for: "abc" goes out as four units,
        // an empty slot as a single zero.
        out.write(units, 2, slot.length + 1);
    }
    out.end(1);
}
