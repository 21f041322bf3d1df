// The game's link to the Steam client: achievements, the final-score
// leaderboard, the cloud quota and the player's user id as text. The game
// starts it and never connects it: available and cloudEnabled stay false, so
// the achievement, leaderboard and cloud operations do nothing and the user
// id stays 1. Only the shutdown always reaches the library.
#pragma once

#include "engine/qvt/kernel/module.h"
#include "platform/steam/steam_api.h"

#include <cstdint>
#include <memory>
#include <string>

class ModuleSteam_c : public Module_c {
public:
    static ModuleSteam_c* Instance();

    ModuleSteam_c();
    ~ModuleSteam_c() override;

    // The main routine's start: answers true and connects nothing.
    bool start() { return true; }
    // Shuts the library down and drops a pending leaderboard search.
    void Shutdown() override;
    // Delivers the library's call results while connected.
    void Render() override;

    void setAchievement(const char* name);
    // Uploads the score to "Final Game Score", keeping the best; while a
    // search for the board is pending, a newer score replaces the one to
    // upload.
    void submitFinalGameScore(std::int32_t score);
    void _onLeaderboardFound(platform::LeaderboardFindResult_t* result, bool ioFailure);

    // The remote storage's free and total bytes (0 without remote storage).
    std::int32_t getCloudAvailable();
    std::int32_t getCloudTotal();

    void getUserIdText(std::string& out) const;
    void getUserIdTextW(std::u16string& out) const;

    // Takes up a connection the platform library already has (its user id,
    // its interfaces). The game never connects the library; tests do.
    bool attach();

    bool available = false;
    bool cloudEnabled = false;
    std::uint64_t userId = 1;
    platform::ISteamRemoteStorage* remoteStorage = nullptr;

    struct LeaderboardRequest {
        bool requested = false;
        std::int32_t score = 0;
        platform::CCallResult<ModuleSteam_c, platform::LeaderboardFindResult_t> found;
    };
    std::unique_ptr<LeaderboardRequest> leaderboardRequest;
};
