// Console script throughput: a 10,000-line script of typical configuration
// and definition lines, run from memory (lines per second in the counters).
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// A command that does nothing beyond reading its argument count, so the time measured is the
// console's own work on each line.
class Sink : public ConsoleCommand_c {
public:
    Sink(const char* name, const char* signature) : ConsoleCommand_c(name, signature) {}
    void Execute(const ConsoleArgs_c& args, bool&) override { benchmark::DoNotOptimize(args.GetCount()); }
};

std::string MakeScript(int lines) {
    std::string script;
    char line[160];
    for (int i = 0; i < lines; ++i) {
        // The five kinds take turns, so 10,000 lines hold 2,000 of each; the comment lines carry
        // no command.
        switch (i % 5) {
            // The names repeat over 64 variables while the values keep changing: i = 65 writes
            // "setv ~r_value_1 65.000065".
            case 0: std::snprintf(line, sizeof line, "setv ~r_value_%d %d.%06d\r\n", i % 64, i, i); break;
            // The script text itself holds doubled backslashes, as each four here become two.
            case 1: std::snprintf(line, sizeof line, "sets ~r_path \"data\\\\textures\\\\t%05d.dds\"\r\n", i); break;
            case 2: std::snprintf(line, sizeof line, "color %d 0.5 0.25 1.0 r_fog\r\n", i); break;
            case 3: std::snprintf(line, sizeof line, "# comment line %d\r\n", i); break;
            default: std::snprintf(line, sizeof line, "emitter \"fire_%d\" {{ rate %d }}\r\n", i, i); break;
        }
        script += line;
    }
    return script;
}

void BM_ConsoleRunText10k(benchmark::State& state) {
    ConsoleResetTables();
    ConsoleCommand_c::Register(new Sink("setv", "sn"), false);
    ConsoleCommand_c::Register(new Sink("sets", "ss"), false);
    ConsoleCommand_c::Register(new Sink("color", "nnnnn"), false);
    ConsoleCommand_c::Register(new Sink("emitter", "ss"), false);
    // The color lines end in the name r_fog instead of a literal number, so the variable gets its
    // value before the script runs.
    ConsoleDeclareVariable("r_fog", CONSOLE_VAR_NUMBER)->SetFloat(1.0f);
    const int lines = 10000;
    const std::string script = MakeScript(lines);
    for (auto _ : state)
        ConsoleRunText(script.data(), static_cast<std::uint32_t>(script.size()), "bench.cfg", nullptr);
    // The total of lines over all iterations; kIsRate divides it by the elapsed time.
    state.counters["lines/s"] = benchmark::Counter(double(lines) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    ConsoleResetTables();
}
BENCHMARK(BM_ConsoleRunText10k)->Unit(benchmark::kMillisecond);

}  // namespace
