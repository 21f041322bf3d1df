// Per-player state kept outside the save games: sixteen short text slots
// (the title screen's layer pictures) and three flags (the social-posting
// buttons), in "profile.dat" of the player's folder under the personal
// folder's "profiles/", the player being the Steam module's user id.
#pragma once

#include <cstdint>
#include <string>

class ProfileManager {
public:
    static constexpr std::uint32_t kSlots = 16;
    static constexpr std::uint32_t kFlags = 3;
    static constexpr std::uint32_t kSlotUnits = 32;  // 31 characters and the terminator
    static constexpr std::uint32_t kFlagsTag = 204;
    static constexpr std::uint32_t kSlotsTag = 205;

    struct slot_s {
        char16_t text[kSlotUnits] = {};
        std::uint32_t length = 0;
    };

    static ProfileManager& Instance();

    // Makes both folders and loads the current player's file.
    ProfileManager();
    virtual ~ProfileManager() = default;

    slot_s get_slot(std::uint32_t index) const;
    // Copies the record's length and text (cut to 31 characters).
    void set_slot(const slot_s& slot, std::uint32_t index);
    std::uint8_t get_flag(std::uint32_t index) const;

    // Reads "profile.dat": a missing file changes nothing, a slot string that
    // does not fit or does not read leaves its slot.
    void load();
    // Writes "profile.dat"; a file that does not open is logged and the
    // state stays as it was.
    void serialize();

    // The personal folder + "profiles/", and that + the user id + "/".
    std::u16string profiles_root() const;
    std::u16string current_profile_dir() const;

private:
    slot_s slots_[kSlots];
    std::uint8_t flags_[kFlags] = {};
};
