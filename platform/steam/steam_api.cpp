/*
 * Keeps achievements and leaderboard scores in one process-wide state backed by a small text file,
 * and answers leaderboard calls later, as an asynchronous library would. steam_seam::connect loads
 * the file and opens access to the statistics object. Find and upload calls do their work at once
 * but queue the outcome under a fresh call handle. The caller registers a receiver for that
 * handle, and SteamAPI_RunCallbacks hands the outcome over.
 */
#include "platform/steam/steam_api.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr const char* kStoreHeader = "steam-store 1";

// The outcome of one leaderboard call, fixed when the call is made and held until
// SteamAPI_RunCallbacks. Only the result chosen by find is meaningful; the other stays zeroed.
struct PendingCall {
    SteamAPICall_t call;
    bool ioFailure;
    bool find;  // else an upload
    LeaderboardFindResult_t found;
    LeaderboardScoreUploaded_t uploaded;
};

// The local store: what a connected library knows and keeps.
struct SteamState {
    bool connected = false;
    std::string path;
    std::uint64_t user = 0;
    std::set<std::string> achievements;
    std::vector<std::string> boards;  // a board's handle is its index + 1
    std::map<std::string, std::int32_t> best;
    std::vector<PendingCall> pending;
    // Receivers by call handle, not owned: a receiver must unregister before it dies, as
    // CCallResult does in its destructor.
    std::map<SteamAPICall_t, CCallbackBase*> results;
    SteamAPICall_t nextCall = 1;
    bool missing = false;
    bool ioFailure = false;
    int finds = 0;
    int uploads = 0;
    int lastMethod = -1;
    std::int32_t lastScore = 0;
    int shutdowns = 0;
};

SteamState& steamState() {
    static SteamState state;
    return state;
}

// Reads the store; a missing file is an empty store, a file of another form
// is refused.
bool readStore(SteamState& s) {
    std::ifstream in(s.path, std::ios::binary);
    if (!in) return true;
    std::string line;
    // An existing but empty file has no header line and is refused too.
    if (!std::getline(in, line) || line != kStoreHeader) return false;
    // Lines of an unknown kind or without a name are skipped, and the next writeStore drops them,
    // as it writes only what is in memory.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, name, value;
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        if (kind == "achievement" && !name.empty()) {
            s.achievements.insert(name);
        } else if (kind == "leaderboard" && !name.empty() && std::getline(fields, value)) {
            try {
                s.best[name] = static_cast<std::int32_t>(std::stol(value));
            } catch (...) {
                return false;
            }
        }
    }
    return true;
}

// Replaces the store's file: written beside it, then renamed over it, so a
// failure leaves the previous file whole.
bool writeStore(const SteamState& s) {
    const std::string temporary = s.path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << kStoreHeader << '\n';
        for (const std::string& a : s.achievements) out << "achievement\t" << a << '\n';
        for (const auto& [board, score] : s.best) out << "leaderboard\t" << board << '\t' << score << '\n';
        // Flushed before the check, so that a write error still hidden by the buffer shows up
        // before the old file is replaced.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), s.path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Finds or adds the board. Handles start at 1, so 0 stays free for "not found". The list only
// grows until connect empties it, so a handle must not be reused across connections.
SteamLeaderboard_t boardHandle(SteamState& s, const std::string& name) {
    for (std::size_t i = 0; i < s.boards.size(); ++i)
        if (s.boards[i] == name) return i + 1;
    s.boards.push_back(name);
    return s.boards.size();
}

class LocalUserStats final : public ISteamUserStats {
public:
    bool SetAchievement(const char* name) override {
        if (name == nullptr || name[0] == 0) return false;
        steamState().achievements.insert(name);
        return true;
    }
    bool GetAchievement(const char* name, bool* achieved) override {
        if (name == nullptr || achieved == nullptr) return false;
        *achieved = steamState().achievements.count(name) != 0;
        return true;
    }
    bool StoreStats() override { return writeStore(steamState()); }
    SteamAPICall_t FindLeaderboard(const char* name) override {
        SteamState& s = steamState();
        if (name == nullptr) return k_uAPICallInvalid;
        ++s.finds;
        PendingCall p{};
        p.call = s.nextCall++;
        p.find = true;
        // The switch is read now, so changing it before delivery does not alter this call.
        p.ioFailure = s.ioFailure;
        if (!s.missing && !s.ioFailure) {
            p.found.m_hSteamLeaderboard = boardHandle(s, name);
            p.found.m_bLeaderboardFound = 1;
        }
        s.pending.push_back(p);
        return p.call;
    }
    // Applies the score at once and queues the answer. A handle outside the boards known since
    // connect is still answered, with m_bSuccess 0. The details are ignored.
    SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t leaderboard, ELeaderboardUploadScoreMethod method,
                                          std::int32_t score, const std::int32_t*, int) override {
        SteamState& s = steamState();
        ++s.uploads;
        s.lastMethod = method;
        s.lastScore = score;
        PendingCall p{};
        p.call = s.nextCall++;
        p.uploaded.m_hSteamLeaderboard = leaderboard;
        p.uploaded.m_nScore = score;
        if (leaderboard >= 1 && leaderboard <= s.boards.size()) {
            const std::string& board = s.boards[leaderboard - 1];
            const auto it = s.best.find(board);
            // With 100 stored, KeepBest turns down 90 and 100 but takes 110, while ForceUpdate
            // takes 90. A board without a score accepts any method. A score that is not better
            // still counts as a success, with m_bScoreChanged 0.
            const bool better = it == s.best.end() || method == k_ELeaderboardUploadScoreMethodForceUpdate ||
                                (method == k_ELeaderboardUploadScoreMethodKeepBest && score > it->second);
            if (better) {
                // The whole map is copied, so that restoring it also removes an entry the next
                // line may have added.
                const auto before = s.best;
                s.best[board] = score;
                // This saves the achievements in memory as well, even without StoreStats.
                if (!writeStore(s)) {
                    s.best = before;  // not kept: the upload fails
                    p.ioFailure = true;
                }
                p.uploaded.m_bScoreChanged = p.ioFailure ? 0 : 1;
            }
            p.uploaded.m_bSuccess = p.ioFailure ? 0 : 1;
        }
        s.pending.push_back(p);
        return p.call;
    }
};

LocalUserStats& localUserStats() {
    static LocalUserStats stats;
    return stats;
}

}  // namespace

ISteamUserStats* SteamUserStats() { return steamState().connected ? &localUserStats() : nullptr; }
ISteamRemoteStorage* SteamRemoteStorage() { return nullptr; }
ISteamApps* SteamApps() { return nullptr; }

void SteamAPI_RunCallbacks() {
    SteamState& s = steamState();
    // Results of calls made while delivering wait for the next run.
    std::vector<PendingCall> ready;
    ready.swap(s.pending);
    for (PendingCall& p : ready) {
        const auto it = s.results.find(p.call);
        // A result without a receiver is dropped, so registering must come before the run.
        if (it == s.results.end()) continue;
        CCallbackBase* receiver = it->second;
        // Erased before Run, since the receiver may change the map by registering another call.
        s.results.erase(it);
        // Run gets a bare pointer into ready, and the receiver must expect the type that belongs
        // to this kind of call.
        if (p.find)
            receiver->Run(&p.found, p.ioFailure, p.call);
        else
            receiver->Run(&p.uploaded, p.ioFailure, p.call);
    }
}

// Writes nothing: achievements not yet stored stay in memory only until the next connect.
// Registered receivers are kept.
void SteamAPI_Shutdown() {
    SteamState& s = steamState();
    ++s.shutdowns;
    s.connected = false;
    s.pending.clear();
}

void SteamAPI_RegisterCallResult(CCallbackBase* callback, SteamAPICall_t call) {
    if (callback != nullptr && call != k_uAPICallInvalid) steamState().results[call] = callback;
}

// The callback must match, so that one receiver cannot remove another's registration for the same
// call.
void SteamAPI_UnregisterCallResult(CCallbackBase* callback, SteamAPICall_t call) {
    SteamState& s = steamState();
    const auto it = s.results.find(call);
    if (it != s.results.end() && it->second == callback) s.results.erase(it);
}

namespace steam_seam {

bool connect(const std::string& storePath, std::uint64_t userId) {
    SteamState& s = steamState();
    // Call handles stay unique across connections, and bindings stay theirs.
    SteamState fresh;
    fresh.shutdowns = s.shutdowns;
    // Restarting at 1 could hand a new call's result to a receiver still registered under an old
    // number.
    fresh.nextCall = s.nextCall;
    fresh.results = std::move(s.results);
    s = std::move(fresh);
    s.path = storePath;
    s.user = userId;
    if (!readStore(s)) return false;
    s.connected = true;
    return true;
}

bool connected() { return steamState().connected; }
std::uint64_t userId() { return steamState().user; }
void setLeaderboardMissing(bool missing) { steamState().missing = missing; }
void setIoFailure(bool failing) { steamState().ioFailure = failing; }
int findCalls() { return steamState().finds; }
int uploadCalls() { return steamState().uploads; }
int lastUploadMethod() { return steamState().lastMethod; }
std::int32_t lastUploadScore() { return steamState().lastScore; }
int shutdownCalls() { return steamState().shutdowns; }

// Reads memory, not the file, so it still answers after SteamAPI_Shutdown.
bool storedScore(const std::string& leaderboard, std::int32_t* score) {
    const auto& best = steamState().best;
    const auto it = best.find(leaderboard);
    if (it == best.end()) return false;
    if (score != nullptr) *score = it->second;
    return true;
}

}  // namespace steam_seam

}  // namespace platform
