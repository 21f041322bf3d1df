// Binary console scripts ("binf") from arbitrary bytes: the archive header,
// record framing, strings and unknown ids. The input gets the version word in
// front so that most runs reach the records.
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class Sink : public ConsoleCommand_c {
public:
    Sink(const char* name, const char* signature) : ConsoleCommand_c(name, signature) {}
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        for (int i = 0; i < args.GetCount(); ++i)
            if (args.GetKind(i) == CONSOLE_ARG_STRING) result = result && std::strlen(args.GetString(i)) < 1024;
    }
};

void Setup() {
    std::freopen("/dev/null", "w", stdout);
    ConsoleCommand_c::Register(new Sink("a", ""), false);
    ConsoleCommand_c::Register(new Sink("n", "n"), false);
    ConsoleCommand_c::Register(new Sink("s", "s"), false);
    ConsoleCommand_c::Register(new Sink("sn", "sn"), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;
    if (size > 1 << 20) return 0;
    // As given, and behind a valid version word.
    ConsoleBinaryParser_c::ExecImage(data, static_cast<std::uint32_t>(size), "fuzz.bin");
    std::vector<std::uint8_t> image(size + 4);
    const std::uint32_t version = kConsoleBinaryVersion;
    std::memcpy(image.data(), &version, 4);
    if (size > 0) std::memcpy(image.data() + 4, data, size);
    ConsoleBinaryParser_c::ExecImage(image.data(), static_cast<std::uint32_t>(image.size()), "fuzz.bin");
    return 0;
}
