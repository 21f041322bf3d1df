/*
 * Checks the command line in two walks: one for a help switch anywhere, one for the switches that
 * take a number. The result is only a return code, with any message written to the given streams;
 * the parsed numbers are tested and not stored. Arguments that match no checked name pass without
 * a message.
 */
#include "game/app/own_switches.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qx {

namespace {

// A whole number from 0 to 2^32-1 in decimal digits only: no sign, no blank,
// no suffix (the game reads these values as unsigned 32-bit numbers).
bool parseUint32(std::string_view text, std::uint32_t* value) {
    // The loop below would let an empty text through as 0.
    if (text.empty()) return false;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so n stays below 42949672960 and the 64-bit sum cannot overflow
        // however long the text is. 4294967296 is refused at its last digit.
        if (n > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<std::uint32_t>(n);
    return true;
}

struct NumberSwitch {
    const char* name;
    const char* what;  // what the value counts, for the refusal
};

// A row here is enough for the check to cover another numeric switch; usageText is separate and
// has to be extended by hand.
constexpr NumberSwitch kNumberSwitches[] = {
    {"--frames", "a number of frames"},
    {"--fixed-step", "a step in milliseconds"},
};

}  // namespace

const char* usageText() {
    return "Usage: ulmgard [switches]\n"
           "\n"
           "Switches for running and testing:\n"
           "  --headless         run without a window, input devices, drawing or sound output\n"
           "                     (also chosen when there is no display)\n"
           "  --frames N         quit after N frames (N: 0 to 4294967295; 0 runs until quit)\n"
           "  --fixed-step MS    advance a virtual clock by MS milliseconds each frame\n"
           "                     (0 to 4294967295; 0 follows the real clock)\n"
           "  --frame-tree       at the end print the open screens' controls (name, kind,\n"
           "                     place, size, hidden, state, picture, text) to the output\n"
           "  --help, -h         print this text and exit\n"
           "\n"
           "The game's own switches:\n"
           "  -wd FOLDER         the game folder to run (default: the sample data)\n"
           "  -language=CODE     the game language, e.g. -language=eng\n"
           "  -load NAME         start in the location NAME\n"
           "  -res W H WINDOWED  screen width and height; WINDOWED is 1, true or enable\n"
           "                     for a window\n"
           "  -dev               developer mode\n"
           "Other switches are ignored.\n"
           "\n"
           "A missing or malformed value of a switch above the game's own ends the\n"
           "program with exit code 2.\n";
}

int checkOwnSwitches(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // A walk of its own, so help wins over a bad value before it: "--frames x --help" prints the
    // usage text and refuses nothing.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText(), out);
            return kSwitchesHelp;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        for (const NumberSwitch& s : kNumberSwitches) {
            // The whole argument must match, so "--frames=5" counts as an unknown switch and
            // passes.
            if (arg != s.name) continue;
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                std::fprintf(err, "ulmgard: %s needs %s; none given\n", s.name, s.what);
                return kSwitchesRefused;
            }
            std::uint32_t value = 0;
            // The next argument is taken as the value whatever it looks like: "--frames
            // --headless" is refused, naming '--headless'.
            if (!parseUint32(argv[i + 1], &value)) {
                std::fprintf(err, "ulmgard: %s needs %s from 0 to 4294967295, not '%s'\n", s.name, s.what,
                             argv[i + 1]);
                return kSwitchesRefused;
            }
            ++i;  // the value is not a switch
            break;
        }
    }
    return kSwitchesOk;
}

}  // namespace qx
