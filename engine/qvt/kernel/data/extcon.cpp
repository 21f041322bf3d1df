/*
 * Fills objects from brace-delimited text and writes them back as text. ExtConExec() reads a name,
 * looks up the registered set and passes it the reader; the set walks its block twice, first for
 * its own pass 1 fields, then, after a rewind, for the target's pass 0 fields. Values from the
 * first walk are thus in place when a target is chosen or created. Each record finds its field by
 * adding a byte offset to the owner. The current target is state held by the set, so nested loads
 * and writes borrow the set and restore that target afterwards.
 */
#include "engine/qvt/kernel/data/extcon.h"

#include "engine/qvt/kernel/console/console.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The unsigned cast matters where char is signed: bytes of 0x80 and above would otherwise compare
// as negative. They are rejected here, so between tokens Next() skips them like blanks.
bool IsGraph(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
}
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so the result does not depend on the locale. Strings of different
// length differ at the shorter one's terminator.
bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Copies at most cap - 1 characters and always terminates: with cap 4, "abcdef" becomes "abc". A
// null source gives an empty string. The capacity must be at least 1, since the terminator is
// written unconditionally.
void CopyCutText(char* dst, std::size_t cap, const char* src) {
    std::size_t n = 0;
    if (src != nullptr)
        for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = src[n];
    dst[n] = 0;
}

// Built on first use and never destroyed, so static objects in other files can reach the list
// during start-up or exit whatever their order. The sets inside are freed by ClearCommands().
std::vector<std::unique_ptr<ExtConCommand_c>>& CommandSets() {
    static auto* sets = new std::vector<std::unique_ptr<ExtConCommand_c>>;  // lives for the process
    return *sets;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

ExtConReader_c::ExtConReader_c(const char* text, std::size_t length)
    : pos_(text), end_(text + length) {
    name_[0] = 0;
    string_[0] = 0;
}

// Blanks, control characters and commas all count as separators, so commas between fields are
// optional. The first remaining character alone decides the token kind.
bool ExtConReader_c::Next() {
    while (pos_ < end_ && (!IsGraph(*pos_) || *pos_ == ',')) ++pos_;
    if (pos_ >= end_) {
        type_ = TOKEN_END;
        return false;
    }
    const char c = *pos_;
    if (IsAlpha(c) || c == '_') return ParseName();
    if (c == '"') return ParseString();
    // A sign or a dot always starts a number, so these characters are never returned as symbols.
    if (IsDigit(c) || c == '.' || c == '+' || c == '-') return ParseNumber();
    symbol_ = c;
    ++pos_;
    type_ = TOKEN_SYMBOL;
    return true;
}

bool ExtConReader_c::ParseName() {
    std::size_t n = 0;
    while (pos_ < end_ && (IsAlpha(*pos_) || IsDigit(*pos_) || *pos_ == '_')) {
        // A name may have 64 characters, which leaves one byte for the terminator; the 65th fails
        // the token instead of being cut off.
        if (n >= sizeof name_ - 1) {
            ConsolePrint("ExtConReader_c::ParseName(): name too long");
            type_ = TOKEN_INVALID;
            return false;
        }
        name_[n++] = *pos_++;
    }
    name_[n] = 0;
    type_ = TOKEN_NAME;
    return true;
}

bool ExtConReader_c::ParseString() {
    // The string runs to the next quote with no escape sequences, so it may hold commas and line
    // breaks but not a quote. If the opening quote is the last character, the search length is
    // zero and the token fails.
    const char* p = pos_ + 1;
    const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
    if (close == nullptr) {
        ConsolePrint("ExtConReader_c::ParseString(): can't find opening string quote");
        type_ = TOKEN_INVALID;
        return false;
    }
    const auto n = static_cast<std::size_t>(close - p);
    if (n > sizeof string_ - 1) {
        ConsolePrint("ExtConReader_c::ParseString(): string too long");
        type_ = TOKEN_INVALID;
        return false;
    }
    std::memcpy(string_, p, n);
    string_[n] = 0;
    pos_ = close + 1;
    type_ = TOKEN_STRING;
    return true;
}

bool ExtConReader_c::ParseNumber() {
    char text[33];
    std::size_t n = 0;
    // An 'e' is accepted inside a number but cannot start one, because Next() sends a leading
    // letter to ParseName(). "1e-3" is thus read as one token with the value 0.001.
    while (pos_ < end_ && (IsDigit(*pos_) || *pos_ == '.' || *pos_ == '+' || *pos_ == '-' || *pos_ == 'e')) {
        if (n >= sizeof text - 1) {
            ConsolePrint("ExtConReader_c::ParseNumber(): number too long");
            type_ = TOKEN_INVALID;
            return false;
        }
        text[n++] = *pos_++;
    }
    text[n] = 0;
    number_ = std::atof(text);
    type_ = TOKEN_NUMBER;
    return true;
}

// ---------------------------------------------------------------------------
// Writer

ExtConWriter_c::ExtConWriter_c(char* buffer, std::size_t size)
    : start_(buffer), pos_(buffer), end_(buffer + size) {
    if (size > 0) *pos_ = 0;
}

void ExtConWriter_c::Printf(const char* format, ...) {
    // The flag is sticky: a short piece that would still fit after a failed one is dropped too, so
    // the buffer never has a gap in the middle.
    if (overflow_) return;
    char piece[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // The piece and a terminator must fit.
    if (n < 0 || n >= static_cast<int>(sizeof piece) || static_cast<std::ptrdiff_t>(n) >= end_ - pos_) {
        // Nothing of the failed piece is copied, and the text stays terminated after the last
        // whole piece. With 10 bytes left, a piece of 9 characters fits and one of 10 does not.
        overflow_ = true;
        return;
    }
    // Copies the terminator as well but advances only past the text, so the next piece overwrites
    // that terminator.
    std::memcpy(pos_, piece, static_cast<std::size_t>(n) + 1);
    pos_ += n;
}

void ExtConWriter_c::Indent(int depth) {
    for (int i = 0; i < depth; ++i) Printf("\t");
}

// ---------------------------------------------------------------------------
// Records

ExtConRecord_c::ExtConRecord_c(const char* name, std::uint32_t offset, bool composite)
    : composite_(composite), offset_(offset) {
    // Names are cut to 31 characters, and FindRecord() compares the field name from the text with
    // this stored form, so field names should stay within that length.
    CopyCutText(name_, sizeof name_, name);
}

bool ExtConRecord_c::Load(ExtConReader_c& reader, void* owner) {
    // At() keeps a null owner null instead of returning a small bogus address, and the parsers
    // take a null destination as "check only".
    if (ParseValue(reader, At(owner, offset_))) return true;
    ConsolePrint("ExtConRecord '%s': failed to load value", name_);
    return false;
}

void ExtConRecord_c::Write(ExtConWriter_c& writer, const void* owner, int) {
    if (owner != nullptr) WriteValue(writer, At(owner, offset_));
}

bool ExtConRecord_Traits_T<float>::Parse(ExtConReader_c& reader, float* value) {
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_NUMBER) return false;
    if (value != nullptr) *value = static_cast<float>(reader.Number());
    return true;
}
void ExtConRecord_Traits_T<float>::Write(ExtConWriter_c& writer, const float* value) {
    // Six significant digits are kept: 1234567 is written as 1.23457e+06, which ParseNumber()
    // accepts but reads back as 1234570.
    writer.Printf("%.6g", static_cast<double>(*value));
}

bool ExtConRecord_Traits_T<bool>::Parse(ExtConReader_c& reader, bool* value) {
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_NUMBER) return false;
    const double v = reader.Number();
    // A bool is written as a number and must be exactly 0 or 1; words such as true arrive as name
    // tokens and already failed above.
    if (v != 0.0 && v != 1.0) return false;
    if (value != nullptr) *value = v == 1.0;
    return true;
}
void ExtConRecord_Traits_T<bool>::Write(ExtConWriter_c& writer, const bool* value) {
    writer.Printf("%d", *value ? 1 : 0);
}

namespace {
// Truncation toward zero, kept inside the target's range (a conversion out
// of range would be undefined).
template <class T>
T Truncate(double v) {
    // NaN compares false with both limits below and would otherwise reach the cast.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // Both 32-bit limits are exact as doubles, so the comparisons lose nothing. For int32, -2.7
    // gives -2 and 3e9 gives 2147483647; for uint32, -5 gives 0.
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}
}  // namespace

bool ExtConRecord_Traits_T<std::int32_t>::Parse(ExtConReader_c& reader, std::int32_t* value) {
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_NUMBER) return false;
    if (value != nullptr) *value = Truncate<std::int32_t>(reader.Number());
    return true;
}
void ExtConRecord_Traits_T<std::int32_t>::Write(ExtConWriter_c& writer, const std::int32_t* value) {
    writer.Printf("%d", *value);
}

bool ExtConRecord_Traits_T<std::uint32_t>::Parse(ExtConReader_c& reader, std::uint32_t* value) {
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_NUMBER) return false;
    if (value != nullptr) *value = Truncate<std::uint32_t>(reader.Number());
    return true;
}
void ExtConRecord_Traits_T<std::uint32_t>::Write(ExtConWriter_c& writer, const std::uint32_t* value) {
    writer.Printf("%u", *value);
}

ExtConRecord_String_c::ExtConRecord_String_c(const char* name, std::uint32_t offset, std::uint32_t size)
    : ExtConRecord_c(name, offset), size_(size) {}

void ExtConRecord_String_c::SetDefault(const void* value) {
    if (value == nullptr || size_ == 0) {
        default_.reset();
        return;
    }
    // make_unique zero-fills the array, so the bytes after the text are zero and ApplyDefault()
    // can copy the full size_ bytes over the field.
    default_ = std::make_unique<char[]>(size_);
    CopyCutText(default_.get(), size_, static_cast<const char*>(value));
}

void ExtConRecord_String_c::ApplyDefault(void* owner) {
    if (owner != nullptr && default_) std::memcpy(At(owner, GetOffset()), default_.get(), size_);
}

bool ExtConRecord_String_c::ParseValue(ExtConReader_c& reader, void* value) {
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_STRING) return false;
    const std::size_t n = std::strlen(reader.String());
    // Tested before the null check, so a text that is too long already fails in the walk that only
    // checks syntax. A field of 8 bytes takes up to 7 characters.
    if (n + 1 > size_) return false;
    if (value != nullptr) std::memcpy(value, reader.String(), n + 1);
    return true;
}

void ExtConRecord_String_c::WriteValue(ExtConWriter_c& writer, const void* value) {
    const auto* text = static_cast<const char*>(value);
    // The length is bounded by size_ because a field filled by other code may use its whole buffer
    // without a terminator.
    writer.Printf("\"%.*s\"", static_cast<int>(strnlen(text, size_)), text);
}

ExtConRecord_Command_c::ExtConRecord_Command_c(const char* name, std::uint32_t offset, ExtConCommand_c* nested,
                                               std::uint32_t size)
    : ExtConRecord_c(name, offset, true), nested_(nested), size_(size) {}

void ExtConRecord_Command_c::SetDefault(const void* value) {
    if (value == nullptr || size_ == 0) {
        default_.reset();
        return;
    }
    default_ = std::make_unique<char[]>(size_);
    // The default is a raw byte image, copied again over the field by ApplyDefault(). The nested
    // type must therefore tolerate a plain memcpy: a pointer in it would be shared, not
    // duplicated.
    std::memcpy(default_.get(), value, size_);
}

void ExtConRecord_Command_c::ApplyDefault(void* owner) {
    if (owner != nullptr && default_) std::memcpy(At(owner, GetOffset()), default_.get(), size_);
}

// Load() and Write() are overridden below and never call these two; they exist because the base
// declares them pure virtual.
bool ExtConRecord_Command_c::ParseValue(ExtConReader_c&, void*) { return true; }
void ExtConRecord_Command_c::WriteValue(ExtConWriter_c&, const void*) {}

bool ExtConRecord_Command_c::Load(ExtConReader_c& reader, void* owner) {
    if (owner != nullptr && nested_ != nullptr) {
        // The nested set is a shared object found by name, so its target is only borrowed for this
        // block and restored on success and failure alike. Because a target is set, the nested
        // load fills the embedded object and does not call CreateTarget().
        void* const previous = nested_->GetTarget();
        nested_->SetTarget(At(owner, GetOffset()));
        const bool ok = nested_->LoadFromText(reader);
        nested_->SetTarget(previous);
        return ok;
    }
    // No owner: skip a balanced brace block.
    if (!reader.Next() || !reader.IsSymbol('{')) {
        ConsolePrint("ExtConRecord_Command_c::Load(): '{' expected by command record '%s'", GetName());
        return false;
    }
    // The opening brace is already read, so depth starts at 1; "{ a = { b = 1 } }" goes 1, 2, 1, 0
    // and stops after the last brace. Braces inside quotes are part of a string token and are not
    // counted.
    for (int depth = 1; depth > 0;) {
        if (!reader.Next()) {
            ConsolePrint("ExtConRecord_Command_c::Load(): '}' expected by command record '%s'", GetName());
            return false;
        }
        if (reader.IsSymbol('{')) ++depth;
        if (reader.IsSymbol('}')) --depth;
    }
    return true;
}

void ExtConRecord_Command_c::Write(ExtConWriter_c& writer, const void* owner, int depth) {
    if (owner == nullptr || nested_ == nullptr) return;
    void* const previous = nested_->GetTarget();
    // The cast is needed only because SetTarget() takes a mutable pointer; WriteBlock() uses the
    // target as a const owner.
    nested_->SetTarget(const_cast<void*>(At(owner, GetOffset())));
    nested_->WriteBlock(writer, depth);
    nested_->SetTarget(previous);
}

// ---------------------------------------------------------------------------
// Record sets

ExtConCommand_c::ExtConCommand_c(const char* name) { CopyCutText(name_, sizeof name_, name); }

void ExtConCommand_c::AddRecord(ExtConRecord_c* record, const void* default_value) {
    if (record == nullptr) return;
    record->SetDefault(default_value);
    // The flags are taken from the set at this moment, so SetPass() and SetHidden() must be called
    // before the records they are meant for.
    record->pass_ = pass_;
    record->hidden_ = hidden_;
    if (records_.capacity() == 0) records_.reserve(8);
    records_.emplace_back(record);
}

void ExtConCommand_c::AddCommandRecord(const char* name, std::uint32_t offset, const char* nested_name,
                                       std::uint32_t nested_size, const void* default_image) {
    // The nested set is looked up now, not at load time, so it must be registered first. The
    // record keeps a plain pointer to it, which dangles once ClearCommands() deletes that set.
    AddRecord(new ExtConRecord_Command_c(name, offset, ModuleExtCon_c::FindCommand(nested_name), nested_size), default_image);
}

// Returns the first match, so a second record with the same name can never be loaded from text and
// only ever gets its default.
ExtConRecord_c* ExtConCommand_c::FindRecord(const char* name) const {
    for (const auto& r : records_)
        if (EqualNoCase(r->GetName(), name)) return r.get();
    return nullptr;
}

// The first walk fills the set's own fields and checks the syntax of the rest, so a block
// malformed at this level fails before any target is created. A failed second walk leaves an
// existing target with the fields written so far.
bool ExtConCommand_c::LoadFromText(ExtConReader_c& reader) {
    const char* const position = reader.Position();
    void* const previous = target_;
    BeginLoad();

    // Pass 1 offsets count from the ExtConCommand_c base address, because that is the pointer
    // converted to void* here; WriteBlock() uses the same base.
    target_ = this;
    if (!LoadRecords(reader, true)) {
        target_ = previous;
        return false;
    }

    target_ = previous;
    bool created = false;
    if (target_ != nullptr) {
        UseTarget();
    } else {
        target_ = CreateTarget();
        created = true;
    }
    if (target_ == nullptr) {
        ConsolePrint("ExtConCommand_c::LoadFromText(): no target for command '%s'", name_);
        return false;
    }

    // Goes back to just before the opening brace, which LoadRecords() expects to read itself.
    reader.Rewind(position);
    if (!LoadRecords(reader, false)) {
        // Only a target made in this call is discarded; one supplied through SetTarget() belongs
        // to the caller.
        if (created) DiscardTarget(target_);
        target_ = previous;
        return false;
    }
    // Runs while target_ still points to the new object, so that the set can take it over. The
    // pointer is cleared only afterwards, so the next load creates a fresh target.
    EndLoad();
    if (created) target_ = previous;
    return true;
}

bool ExtConCommand_c::LoadRecords(ExtConReader_c& reader, bool pass) {
    const char* problem = nullptr;
    bool in_record = false;  // a record's name has been read
    char field[65] = {};
    std::vector<bool> present(records_.size(), false);

    if (!reader.Next() || !reader.IsSymbol('{')) {
        ConsolePrint("ExtConCommand_c::LoadRecords(): opening '{' expected while loading command '%s'", name_);
        return false;
    }
    for (;;) {
        in_record = false;
        // The result can be ignored: the end of the text and a bad token both leave a type that is
        // neither symbol nor name, and are reported just below.
        reader.Next();
        // Any symbol ends the loop; the check after it accepts only the closing brace.
        if (reader.Type() == ExtConReader_c::TOKEN_SYMBOL) break;
        if (reader.Type() != ExtConReader_c::TOKEN_NAME) {
            problem = "record name expected";
            break;
        }
        // Copied because a nested load reads further names into the reader's single buffer, and
        // the error message still needs this one.
        CopyCutText(field, sizeof field, reader.Name());
        ExtConRecord_c* record = FindRecord(field);
        in_record = true;
        if (!reader.Next() || !reader.IsSymbol('=')) {
            problem = "'=' expected'";
            break;
        }
        if (record != nullptr) {
            // A record of the other pass gets a null owner: its value is parsed to move the reader
            // past it but is not stored.
            void* owner = record->pass_ == pass ? target_ : nullptr;
            if (!record->Load(reader, owner)) {
                problem = "failed to load record";
                break;
            }
            for (std::size_t k = 0; k < records_.size(); ++k)
                if (records_[k].get() == record) present[k] = true;
        } else if (!reader.Next()) {
            // Unknown names are tolerated: the one token after '=' is dropped, and only the end of
            // the text or a bad token fails here.
            problem = "unhandled unknown record";
            break;
        }
    }
    if (problem == nullptr && !reader.IsSymbol('}')) {
        in_record = false;
        problem = "closing '}' expected";
    }
    if (problem != nullptr) {
        if (in_record)
            ConsolePrint("ExtConCommand_c::LoadRecords(): %s while loading command '%s' record '%s'", problem, name_,
                         field);
        else
            ConsolePrint("ExtConCommand_c::LoadRecords(): %s while loading command '%s'", problem, name_);
        return false;
    }
    for (std::size_t k = 0; k < records_.size(); ++k) {
        ExtConRecord_c& r = *records_[k];
        // Defaults come after the whole block, so they reach only omitted fields of this pass. An
        // omitted field without a default keeps whatever the target already held.
        if (r.pass_ == pass && !present[k] && r.HasDefault()) r.ApplyDefault(target_);
    }
    return true;
}

bool ExtConCommand_c::HasVisibleComposite() const {
    for (const auto& r : records_)
        if (r->IsComposite() && !r->IsHidden()) return true;
    return false;
}

// Only a nested block with no visible composite goes on one line, as in "{ a=1 b=2 }"; the reader
// needs no commas there. Otherwise each field gets its own line, indented one tab deeper than the
// braces.
void ExtConCommand_c::WriteBlock(ExtConWriter_c& writer, int depth) {
    const bool one_line = depth > 0 && !HasVisibleComposite();
    writer.Printf("{");
    BeginWrite();
    // Pass 1 is written first, from the set itself, and pass 0 from the target, matching the order
    // in which LoadFromText() fills them.
    for (int pass = 1; pass >= 0; --pass) {
        const void* owner = pass == 1 ? static_cast<const void*>(this) : target_;
        for (const auto& r : records_) {
            if (r->IsHidden() || r->GetPass() != (pass == 1)) continue;
            if (one_line) {
                writer.Printf(" %s=", r->GetName());
            } else {
                writer.Printf("\n");
                writer.Indent(depth + 1);
                writer.Printf("%s = ", r->GetName());
            }
            r->Write(writer, owner, depth + 1);
        }
    }
    EndWrite();
    if (one_line) {
        writer.Printf(" }");
    } else {
        writer.Printf("\n");
        writer.Indent(depth);
        writer.Printf("}");
    }
}

// Produces the form that ExtConExec() reads, a set name followed by its block, and restores the
// set's earlier target at the end.
void ExtConCommand_c::WriteTop(ExtConWriter_c& writer, void* target) {
    void* const previous = target_;
    target_ = target;
    writer.Printf("%s ", name_);
    WriteBlock(writer, 0);
    writer.Printf("\n\n");
    target_ = previous;
}

// ---------------------------------------------------------------------------

bool ExtConExec(const char* text) { return ExtConExec(text, std::strlen(text)); }

bool ExtConExec(const char* text, std::size_t length) {
    ExtConReader_c reader(text, length);
    if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_NAME) {
        ConsolePrint("ExtConExec(): command name expected");
        return false;
    }
    ExtConCommand_c* command = ModuleExtCon_c::FindCommand(reader.Name());
    if (command == nullptr) {
        ConsolePrint("ExtConExec(): unknown command '%s'", reader.Name());
        return false;
    }
    // The reader now stands just after the name, where LoadFromText() expects the brace. Anything
    // after the matching closing brace is left unread.
    return command->LoadFromText(reader);
}

ModuleExtCon_c* ModuleExtCon_c::Instance() {
    static ModuleExtCon_c instance;
    return &instance;
}

void ModuleExtCon_c::Shutdown() {
    ClearCommands();
    Module_c::Shutdown();
}

// Duplicate names are not rejected, but FindCommand() returns the earliest one, so a later set of
// the same name stays unreachable by name.
void ModuleExtCon_c::RegisterCommand(ExtConCommand_c* command) {
    if (command == nullptr) return;
    auto& sets = CommandSets();
    if (sets.capacity() == 0) sets.reserve(1024);
    sets.emplace_back(command);
}

ExtConCommand_c* ModuleExtCon_c::FindCommand(const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& set : CommandSets())
        if (EqualNoCase(set->GetName(), name)) return set.get();
    return nullptr;
}

// Invalidates every pointer obtained from FindCommand(). The list itself remains, so sets can be
// registered again afterwards.
void ModuleExtCon_c::ClearCommands() { CommandSets().clear(); }
