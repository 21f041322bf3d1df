// ".ptm" probability trees read from arbitrary bytes: damage goes to the
// serializer's hook; a tree that reads must answer draws from every node
// (the reader refuses children outside the array and cycles).
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/probability_tree.h"

#include <cstddef>
#include <cstdint>

namespace {
void PtmFuzzIgnoreDamage(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&PtmFuzzIgnoreDamage);
        return true;
    }();
    (void)ready;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.ptm", kProbabilityTreeVersion);
    if (!in.Open()) return 0;
    ProbabilityTree_c tree;
    if (tree.Read(in))
        for (std::int32_t start = 0; start < tree.count; ++start) (void)tree.Draw(start);
    return 0;
}
