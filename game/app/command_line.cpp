/*
 * Turns the process command line into a CommandLineSwitches record and carries it into the game's
 * configuration objects. processCommandLine fetches the text, parseCommandLine splits it into
 * tokens and walks them with a small state machine, and applyCommandLine stores the outcome.
 * Parsing changes no global state.
 */
#include "game/app/command_line.h"

#include "game/core/app_state.h"
#include "game/core/settings.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/text.h"

#include "platform/win/system.h"

#include <cstdio>
#include <vector>

namespace qx {

namespace {

// Leading decimal digits with an optional sign, as the C runtime reads them;
// 0 when the token does not start with a number. Saturates instead of
// overflowing.
std::int32_t parseInt(std::string_view token) {
    std::size_t at = 0;
    bool negative = false;
    if (at < token.size() && (token[at] == '-' || token[at] == '+')) negative = token[at++] == '-';
    std::int64_t value = 0;
    // Clamping inside the loop keeps value at or below 2147483647 before the next multiplication,
    // so value * 10 + 9 fits in 64 bits however many digits follow. Reading stops at the first
    // other character: "12x" gives 12.
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at) {
        value = value * 10 + (token[at] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

bool parseSwitchBool(std::string_view token) { return token == "1" || token == "true" || token == "enable"; }

CommandLineSwitches parseCommandLine(std::string_view line) {
    if (!line.empty() && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        line = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
    }
    // After a quoted name the rest begins with the separating space, which is dropped here.
    // Without a space the text stays whole.
    if (const std::size_t space = line.find(' '); space != std::string_view::npos) line = line.substr(space + 1);

    std::vector<std::string_view> tokens;
    for (std::size_t at = 0;;) {
        const std::size_t space = line.find(' ', at);
        // Two spaces in a row yield an empty token. It is ignored where a switch is expected, but
        // after "-load" it is taken as the location.
        tokens.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }

    CommandLineSwitches out;
    // The state tells what the next token means, so an argument is taken whatever it looks like:
    // "-load -dev" gives the location "-dev" and leaves dev false. A line ending at "-res" keeps
    // res true with both sizes 0.
    enum class State { Switch, Load, Width, Height, Windowed } state = State::Switch;
    for (std::string_view token : tokens) {
        switch (state) {
            case State::Switch:
                if (token == "-load") {
                    state = State::Load;
                } else if (token == "-res") {
                    out.res = true;
                    state = State::Width;
                } else if (token == "-dev") {
                    out.dev = true;
                }
                break;
            case State::Load:
                out.load = true;
                out.location = std::string(token.substr(0, 127));
                state = State::Switch;
                break;
            case State::Width:
                out.width = parseInt(token);
                state = State::Height;
                break;
            case State::Height:
                out.height = parseInt(token);
                state = State::Windowed;
                break;
            case State::Windowed:
                out.windowed = parseSwitchBool(token);
                state = State::Switch;
                break;
        }
    }
    return out;
}

void applyCommandLine(const CommandLineSwitches& switches, app_config_c* app, game_config_c* game) {
    if (switches.load && app != nullptr)
        std::snprintf(app->auto_location, sizeof app->auto_location, "%s", switches.location.c_str());
    if (switches.res && game != nullptr) {
        if (switches.width > 0 && switches.height > 0) {
            game->ScreenResoultionX = switches.width;
            game->ScreenResoultionY = switches.height;
        }
        // Stored even when the sizes are refused: "-res 0 0 1" sets windowed and keeps the
        // configured resolution.
        game->windowed = switches.windowed;
    }
    if (switches.dev) {
        GAchtungEnable(true);
        set_developer_mode(true);
    }
}

std::string processCommandLine() {
    const char16_t* wide = platform::GetCommandLineW();
    if (wide == nullptr) return {};
    std::size_t n = 0;
    while (wide[n] != 0) ++n;
    // The extra byte leaves room for a terminator; the count wideToAnsi returns then becomes the
    // length.
    std::string out(n + 1, '\0');
    const std::uint32_t written = zv::wideToAnsi(wide, out.data(), static_cast<std::uint32_t>(out.size()));
    out.resize(written);
    return out;
}

}  // namespace qx
