// animpack: packs a raw animation for a skinned mesh.
//   animpack <raw.bsa> <skin.cms> <out.bca> [--error E] [--budget S] [--giveup]
// Prints the result record and exits with the pack status (0 done, 1 gave
// up, 2 bad source, 3 bone count mismatch, 4 out of time, 5 write failed;
// 64 bad arguments or unreadable inputs).
#include "tools/animpack/animpack_tool.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // A damaged archive (a wrong block label) stops the reader for good: say
    // so and leave as for any unreadable input.
    Serializer_c::SetFatalHook([](const char* text) {
        std::fprintf(stderr, "animpack: %s\n", text);
        std::exit(64);
    });
    std::string out, err;
    const int status = AnimpackRun(argc, argv, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
