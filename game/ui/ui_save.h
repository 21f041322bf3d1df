// The game UI's share of a save game: the sealed word lists of the save
// history kept in the game variables, and the constants saves depend on.
//
// A sealed list of n 32-bit little-endian words W is stored as 16 + 4n
// bytes: an MD5 digest followed by W. The digest covers P1 P2 P3 P4 W, where
// P4 is kSealMarkerFirst, P3 the byte length of P4 and W, P2
// kSealMarkerSecond and P1 the word second to last at that point (W[n-2],
// or P4 for a one-word list).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}  // namespace servlib

namespace ui_save {

// Saves written so far carry these in their digests: never change them.
inline constexpr std::uint32_t kSealMarkerFirst = 0x7A3C51E9u;
inline constexpr std::uint32_t kSealMarkerSecond = 0x2F86D04Bu;

// The layout of a sealed list and of "bnums": 32-bit little-endian words,
// a sealed list behind its MD5 digest.
inline constexpr std::size_t kWordBytes = sizeof(std::uint32_t);
static_assert(kWordBytes == 4);
inline constexpr std::size_t kSealDigestBytes = 16;

// The build number every save records.
inline constexpr std::uint32_t kBuildNumber = 6250;

// The game variables of the save history.
inline constexpr const char* kBuildHistoryVar = "bldhist";
inline constexpr const char* kSealedBuildsVar = "v41x67fbldhist";
inline constexpr const char* kDeveloperBuildsVar = "devmodez";

// The three history variables as they stand when it is made, put back (as
// often as asked) by restore: a save that is not stored leaves the history
// as it was, since the history counts stored saves.
class save_history_keeper_c final {
public:
    explicit save_history_keeper_c(servlib::storage_folder_c& vars);
    ~save_history_keeper_c();
    save_history_keeper_c(const save_history_keeper_c&) = delete;
    save_history_keeper_c& operator=(const save_history_keeper_c&) = delete;
    void restore();

private:
    static constexpr std::array<const char*, 3> kNames = {kBuildHistoryVar, kSealedBuildsVar, kDeveloperBuildsVar};
    servlib::storage_folder_c& vars_;
    std::array<std::unique_ptr<servlib::storage_item_base_c>, 3> kept_;
};

// The buffer holds W; afterwards the sealed form.
void seal_word_list(std::vector<std::uint8_t>& buffer);
// The buffer holds a sealed list; true (the buffer then holds W alone) when
// it is longer than 16 bytes, W is whole words and the digest matches.
// On failure the content is unspecified.
bool open_sealed_word_list(std::vector<std::uint8_t>& buffer);

// Words to and from their little-endian bytes.
std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words);
std::vector<std::uint32_t> bytes_to_words(std::span<const std::uint8_t> bytes);

}  // namespace ui_save
