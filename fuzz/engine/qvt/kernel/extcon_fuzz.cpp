// Declarative records from arbitrary text: the tokenizer, nested record sets,
// defaults, unknown fields and brace skipping.
#include "engine/qvt/kernel/data/extcon.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Inner {
    float x;
    std::int32_t n;
};

struct Outer {
    float f;
    bool b;
    std::int32_t i;
    std::uint32_t u;
    char text[16];
    Inner inner;
    Inner other;
};

// One registered instance serves both a top-level "inner" block, whose target CreateTarget
// allocates, and the nested blocks of Outer, whose target is a field inside the Outer object.
// given_ tells the two apart when EndLoad decides whether to delete.
class InnerSet : public ExtConCommand_c {
public:
    InnerSet() : ExtConCommand_c("inner") {
        const float x = 1.0f;
        AddRecord(new ExtConRecord_Float_c("x", offsetof(Inner, x)), &x);
        AddRecord(new ExtConRecord_Int_c("n", offsetof(Inner, n)), nullptr);
    }
    // The same object is reused for load after load, so the flag left by a nested block must be
    // cleared; otherwise a later top-level "inner" would leak its target.
    void BeginLoad() override { given_ = false; }
    void UseTarget() override { given_ = true; }
    void* CreateTarget() override { return new Inner{}; }
    // A given target (a nested block's field) is not ours to free.
    void EndLoad() override {
        if (!given_) delete static_cast<Inner*>(GetTarget());
    }
    void DiscardTarget(void* target) override { delete static_cast<Inner*>(target); }

private:
    bool given_ = false;
};

class OuterSet : public ExtConCommand_c {
public:
    OuterSet() : ExtConCommand_c("outer") {
        const bool b = true;
        const Inner inner{2.0f, 3};
        AddRecord(new ExtConRecord_Float_c("f", offsetof(Outer, f)), nullptr);
        AddRecord(new ExtConRecord_Bool_c("b", offsetof(Outer, b)), &b);
        AddRecord(new ExtConRecord_Int_c("i", offsetof(Outer, i)), nullptr);
        AddRecord(new ExtConRecord_Dword_c("u", offsetof(Outer, u)), nullptr);
        AddRecord(new ExtConRecord_String_c("text", offsetof(Outer, text), sizeof(Outer::text)), "t");
        // Both fields are read by the "inner" command, but only this one has a default, {2.0f, 3};
        // "other" passes none.
        AddCommandRecord("inner", offsetof(Outer, inner), "inner", sizeof(Inner), &inner);
        AddCommandRecord("other", offsetof(Outer, other), "inner", sizeof(Inner), nullptr);
    }
    void* CreateTarget() override { return new Outer{}; }
    void EndLoad() override {
        // Takes ownership, so the object lives through WriteTop and is freed on return. No record
        // here nests "outer", so no given_ flag is needed.
        std::unique_ptr<Outer> made(static_cast<Outer*>(GetTarget()));
        // Write it back: the bounded writer must stay within its buffer.
        char buffer[512];
        ExtConWriter_c writer(buffer, sizeof buffer);
        WriteTop(writer, made.get());
    }
    void DiscardTarget(void* target) override { delete static_cast<Outer*>(target); }
};

void Setup() {
    std::freopen("/dev/null", "w", stdout);
    ModuleExtCon_c::RegisterCommand(new InnerSet);
    ModuleExtCon_c::RegisterCommand(new OuterSet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;
    if (size > 1 << 16) return 0;
    // Exactly the given bytes: the reader must never look past them.
    std::unique_ptr<char[]> text(new char[size]);
    // An empty input may come with a null pointer, which memcpy must not get even for zero bytes.
    if (size > 0) std::memcpy(text.get(), data, size);
    // The text has no terminating NUL, so the size is its only bound. A refused text is a normal
    // outcome and the result is ignored.
    ExtConExec(text.get(), size);
    return 0;
}
