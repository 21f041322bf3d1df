// Console command lines and text scripts: the tokenizer, quoted strings,
// {{blocks}}, argument limits and the script splitter over arbitrary bytes.
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

class Sink : public ConsoleCommand_c {
public:
    Sink(const char* name, const char* signature) : ConsoleCommand_c(name, signature) {}
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        // Touch every argument as a command would.
        std::size_t total = 0;
        for (int i = 0; i < args.GetCount(); ++i)
            total += args.GetKind(i) == CONSOLE_ARG_NUMBER ? 1 : std::string(args.GetString(i)).size();
        result = total % 2 == 0;
    }
};

void Setup() {
    std::freopen("/dev/null", "w", stdout);  // diagnostics are not the point here
    ConsoleCommand_c::Register(new Sink("a", ""), false);
    ConsoleCommand_c::Register(new Sink("n", "n"), false);
    ConsoleCommand_c::Register(new Sink("s", "s"), false);
    ConsoleCommand_c::Register(new Sink("sn", "sn"), false);
    ConsoleCommand_c::Register(new Sink("ss", "ss"), false);
    ConsoleCommand_c::Register(new Sink("many", "nnnnnnnnssssssss"), false);
    ConsoleDeclareVariable("v", CONSOLE_VAR_NUMBER)->SetFloat(1.0f);
    ConsoleDeclareVariable("t", CONSOLE_VAR_STRING)->SetText("text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConsoleParseAndExec(text.c_str());
    ConsoleRunText(text.data(), static_cast<std::uint32_t>(text.size()), "fuzz.cfg", nullptr);
    return 0;
}
