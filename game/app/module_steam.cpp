/*
 * Passes achievements, the final score and cloud quota questions to the Steam library. attach
 * takes up the interfaces and sets available, without which achievements, scores and callbacks are
 * skipped. A score travels in two steps: submitFinalGameScore starts a search for the board, and
 * the callbacks run by Render bring the answer to _onLeaderboardFound, which uploads the stored
 * score. Shutdown cancels a search that is still waiting.
 */
#include "game/app/module_steam.h"

#include "game/core/decimal_text.h"

#include <algorithm>
#include <limits>

namespace {
constexpr const char* kFinalScoreBoard = "Final Game Score";
}

ModuleSteam_c* ModuleSteam_c::Instance() {
    static ModuleSteam_c instance;
    return &instance;
}

ModuleSteam_c::ModuleSteam_c() : Module_c("ModuleSteam_c") {}

ModuleSteam_c::~ModuleSteam_c() = default;

void ModuleSteam_c::Shutdown() {
    platform::SteamAPI_Shutdown();
    if (leaderboardRequest) {
        leaderboardRequest->found.Cancel();
        leaderboardRequest.reset();
    }
    available = false;
    // Marked shut down, so that the exit reports no module left running.
    if (IsInitialized()) Module_c::Shutdown();
}

void ModuleSteam_c::Render() {
    if (available) platform::SteamAPI_RunCallbacks();
}

void ModuleSteam_c::setAchievement(const char* name) {
    if (!available) return;
    platform::ISteamUserStats* stats = platform::SteamUserStats();
    if (stats == nullptr || name == nullptr) return;
    stats->SetAchievement(name);
    // SetAchievement changes only the library's local state; StoreStats sends it to the server.
    stats->StoreStats();
}

void ModuleSteam_c::submitFinalGameScore(std::int32_t score) {
    if (!available) return;
    platform::ISteamUserStats* stats = platform::SteamUserStats();
    if (stats == nullptr) return;
    // The request record is made on the first score.
    if (!leaderboardRequest) leaderboardRequest = std::make_unique<LeaderboardRequest>();
    // Stored before the pending test, because _onLeaderboardFound reads the score only when the
    // answer arrives; returning first would upload the older one.
    leaderboardRequest->score = score;
    if (leaderboardRequest->requested) return;
    leaderboardRequest->requested = true;
    const platform::SteamAPICall_t call = stats->FindLeaderboard(kFinalScoreBoard);
    leaderboardRequest->found.Set(call, this, &ModuleSteam_c::_onLeaderboardFound);
    // A search that never started can never answer: the next score asks again.
    if (call == platform::k_uAPICallInvalid) leaderboardRequest->requested = false;
}

void ModuleSteam_c::_onLeaderboardFound(platform::LeaderboardFindResult_t* result, bool ioFailure) {
    if (!leaderboardRequest) return;
    // Cleared on failure too, so the next score can search again. The board's handle is not kept,
    // so a later score starts a new search.
    leaderboardRequest->requested = false;
    if (ioFailure || result == nullptr || !result->m_bLeaderboardFound) return;
    if (platform::ISteamUserStats* stats = platform::SteamUserStats())
        stats->UploadLeaderboardScore(result->m_hSteamLeaderboard, platform::k_ELeaderboardUploadScoreMethodKeepBest,
                                      leaderboardRequest->score, nullptr, 0);
}

namespace {

// A byte count past the 32-bit range reads as the largest one rather than
// wrapping to a negative size.
std::int32_t steam_quota_bytes(std::uint64_t bytes) {
    // The comparison is made in 64 bits, before narrowing: 3000000000 free bytes read as
    // 2147483647.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t ModuleSteam_c::getCloudAvailable() {
    std::uint64_t total = 0, free = 0;
    if (remoteStorage == nullptr || !remoteStorage->GetQuota(&total, &free)) return 0;
    return steam_quota_bytes(free);
}

std::int32_t ModuleSteam_c::getCloudTotal() {
    std::uint64_t total = 0, free = 0;
    if (remoteStorage == nullptr || !remoteStorage->GetQuota(&total, &free)) return 0;
    return steam_quota_bytes(total);
}

void ModuleSteam_c::getUserIdText(std::string& out) const {
    // The largest 64-bit number has 20 digits, so it fits with its terminator.
    char buffer[24];
    out = uint64_to_text(userId, buffer, nullptr);
}

void ModuleSteam_c::getUserIdTextW(std::u16string& out) const {
    char16_t buffer[24];
    out = uint64_to_wtext(userId, buffer, nullptr);
}

bool ModuleSteam_c::attach() {
    if (!platform::steam_seam::connected() || platform::SteamUserStats() == nullptr) return false;
    available = true;
    userId = platform::steam_seam::userId();
    remoteStorage = platform::SteamRemoteStorage();
    // Remote storage may be missing although the connection is up: attach still succeeds, and both
    // quota calls answer 0.
    cloudEnabled = remoteStorage != nullptr;
    return true;
}
