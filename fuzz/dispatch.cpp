// The one fuzz binary: each target's entry point was renamed after it at
// compile time (ulm_fuzz in cmake/ulm.cmake), and the binary runs the target
// whose name it was started under (build/fuzzers/<target> links to it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define ULM_FUZZ_TARGET(name) extern "C" int ulm_fuzz_entry_##name(const std::uint8_t*, std::size_t);
#include "fuzz_targets.inc"
#undef ULM_FUZZ_TARGET

namespace {

using entry_fn = int (*)(const std::uint8_t*, std::size_t);

struct fuzz_entry {
  const char* name;
  entry_fn run;
};

constexpr fuzz_entry entries[] = {
#define ULM_FUZZ_TARGET(name) {#name, ulm_fuzz_entry_##name},
#include "fuzz_targets.inc"
#undef ULM_FUZZ_TARGET
};

entry_fn chosen = nullptr;

// libFuzzer options this binary starts with; the same options given on the
// command line come later and win. The entropic schedule keeps a frequency
// for every coverage feature of every input: with the many features each
// input of these targets reaches, that bookkeeping cost more processor time
// than most targets themselves (1.7 to 2.3 times the inputs a second without
// it). NEW_FUNC lines start llvm-symbolizer over the whole binary, a large
// share of a run of a few seconds; nobody reads them in the brief runs.
char entropic_off[] = "-entropic=0";
char print_funcs_off[] = "-print_funcs=0";

// The arguments with the defaults after the program name, kept for the
// process (libFuzzer holds on to them), ended by a null like argv.
std::vector<char*>& arguments_with_defaults(int argc, char** argv) {
  static std::vector<char*> arguments;
  arguments.assign(argv, argv + argc);
  arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), {entropic_off, print_funcs_off});
  arguments.push_back(nullptr);
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* path = (*argc > 0 && (*argv)[0] != nullptr) ? (*argv)[0] : "";
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (const fuzz_entry& entry : entries) {
    if (std::strcmp(entry.name, name) == 0) {
      chosen = entry.run;
      std::vector<char*>& arguments = arguments_with_defaults(*argc, *argv);
      *argc = static_cast<int>(arguments.size()) - 1;
      *argv = arguments.data();
      return 0;
    }
  }
  std::fprintf(stderr,
               "%s: not a fuzz target; run one of the links in the build's fuzzers/ folder:\n",
               name);
  for (const fuzz_entry& entry : entries) std::fprintf(stderr, "  %s\n", entry.name);
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int result = chosen(data, size);
  // What a target printed (refusals of bad input) goes out with its input:
  // left in the buffer of a redirected standard output it would be written
  // at exit, after libFuzzer's closing lines. An empty buffer costs no write.
  std::fflush(stdout);
  return result;
}
