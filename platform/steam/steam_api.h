// Stand-in for the parts of the Steam client library the game calls:
// running callbacks and shutting down, call results, the user-statistics
// interface (achievements, stored statistics, leaderboards), the
// remote-storage quota and the apps interface.
//
// There is no Steam client here. The library starts unconnected, and the
// game never connects it: every interface getter answers null and the game's
// gated calls are skipped. Tests connect it through the seam below to a local
// store, one file in the player's folder holding the unlocked achievements
// and each leaderboard's best score, replaced atomically on every change.
// Call results (a leaderboard search) are delivered only inside
// SteamAPI_RunCallbacks, on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using SteamAPICall_t = std::uint64_t;
using SteamLeaderboard_t = std::uint64_t;
constexpr SteamAPICall_t k_uAPICallInvalid = 0;

enum ELeaderboardUploadScoreMethod {
    k_ELeaderboardUploadScoreMethodNone = 0,
    k_ELeaderboardUploadScoreMethodKeepBest = 1,
    k_ELeaderboardUploadScoreMethodForceUpdate = 2,
};

// The answer to FindLeaderboard.
struct LeaderboardFindResult_t {
    SteamLeaderboard_t m_hSteamLeaderboard;  // 0 when not found
    std::uint8_t m_bLeaderboardFound;
};

// The answer to UploadLeaderboardScore.
struct LeaderboardScoreUploaded_t {
    std::uint8_t m_bSuccess;
    SteamLeaderboard_t m_hSteamLeaderboard;
    std::int32_t m_nScore;
    std::uint8_t m_bScoreChanged;
};

class ISteamUserStats {
public:
    virtual ~ISteamUserStats() = default;
    // Unlocks the achievement (kept in memory until StoreStats).
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    // Writes what changed to the store; false when it cannot be written.
    virtual bool StoreStats() = 0;
    // Starts a search; the result arrives through a call result.
    virtual SteamAPICall_t FindLeaderboard(const char* name) = 0;
    virtual SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t leaderboard,
                                                  ELeaderboardUploadScoreMethod method, std::int32_t score,
                                                  const std::int32_t* details, int detailCount) = 0;
};

class ISteamRemoteStorage {
public:
    virtual ~ISteamRemoteStorage() = default;
    virtual bool GetQuota(std::uint64_t* totalBytes, std::uint64_t* availableBytes) = 0;
};

class ISteamApps {
public:
    virtual ~ISteamApps() = default;
    virtual const char* GetCurrentGameLanguage() = 0;
};

// Null while the library is not connected. No cloud and no apps interface
// exist in this stand-in: those two answer null always.
ISteamUserStats* SteamUserStats();
ISteamRemoteStorage* SteamRemoteStorage();
ISteamApps* SteamApps();

// Delivers the results of finished calls to their registered call results.
void SteamAPI_RunCallbacks();
// Disconnects (pending calls are dropped); harmless when not connected.
void SteamAPI_Shutdown();

// A receiver of one call's result.
class CCallbackBase {
public:
    virtual ~CCallbackBase() = default;
    virtual void Run(void* param, bool ioFailure, SteamAPICall_t call) = 0;
};
void SteamAPI_RegisterCallResult(CCallbackBase* callback, SteamAPICall_t call);
void SteamAPI_UnregisterCallResult(CCallbackBase* callback, SteamAPICall_t call);

// Binds one call's result of type Result to obj->*func.
template <class Owner, class Result>
class CCallResult final : public CCallbackBase {
public:
    using func_t = void (Owner::*)(Result*, bool);

    ~CCallResult() override { Cancel(); }
    void Set(SteamAPICall_t call, Owner* obj, func_t func) {
        Cancel();
        call_ = call;
        obj_ = obj;
        func_ = func;
        if (call != k_uAPICallInvalid) SteamAPI_RegisterCallResult(this, call);
    }
    void Cancel() {
        if (call_ != k_uAPICallInvalid) SteamAPI_UnregisterCallResult(this, call_);
        call_ = k_uAPICallInvalid;
    }
    bool IsActive() const { return call_ != k_uAPICallInvalid; }
    SteamAPICall_t Handle() const { return call_; }

    void Run(void* param, bool ioFailure, SteamAPICall_t call) override {
        if (call != call_) return;
        call_ = k_uAPICallInvalid;  // one result per call; the binding is spent
        if (obj_ != nullptr && func_ != nullptr) (obj_->*func_)(static_cast<Result*>(param), ioFailure);
    }

private:
    SteamAPICall_t call_ = k_uAPICallInvalid;
    Owner* obj_ = nullptr;
    func_t func_ = nullptr;
};

// The seam through which tests connect the library to a local store (the
// file is read now and replaced on every change) and steer what searches
// answer.
namespace steam_seam {
bool connect(const std::string& storePath, std::uint64_t userId);
bool connected();
std::uint64_t userId();
// The next leaderboard searches answer "not found", or fail with an I/O
// failure, until cleared.
void setLeaderboardMissing(bool missing);
void setIoFailure(bool failing);
// What the library was asked, for tests: searches and uploads so far (since
// connect), the last upload's method and score, shutdowns since start.
int findCalls();
int uploadCalls();
int lastUploadMethod();
std::int32_t lastUploadScore();
int shutdownCalls();
// The best score stored under a leaderboard name (false when none).
bool storedScore(const std::string& leaderboard, std::int32_t* score);
}  // namespace steam_seam

}  // namespace platform
