// Declarative records: filling objects from text.
//
// A record set (ExtConCommand_c) describes one kind of object by typed field
// records (ExtConRecord_c), each with a field name, the byte offset of the
// field in the target object and an optional default. The text
//
//     fxparam_texgen2 { scale = 2, name = "x", nested = { a = 1 } }
//
// finds the set by name, obtains a target (the set's current one, or one the
// set creates), parses the named fields into it and gives every omitted field
// its default. Fields of pass 1 belong to the set object itself and are
// loaded into it before the target's fields (pass 0).
//
// Problems are printed to standard output and fail the load.
#pragma once

#include "engine/qvt/kernel/module.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ExtConReader_c {
public:
    enum Token_e : int {
        TOKEN_INVALID = -1,
        TOKEN_END = 0,
        TOKEN_NAME = 1,
        TOKEN_STRING = 2,
        TOKEN_NUMBER = 3,
        TOKEN_SYMBOL = 4,
    };

    ExtConReader_c(const char* text, std::size_t length);

    // Reads the next token; false at the end of the text or on a bad token.
    bool Next();

    int Type() const { return type_; }
    const char* Name() const { return name_; }
    const char* String() const { return string_; }
    double Number() const { return number_; }
    char Symbol() const { return symbol_; }
    bool IsSymbol(char c) const { return type_ == TOKEN_SYMBOL && symbol_ == c; }

    const char* Position() const { return pos_; }
    void Rewind(const char* position) { pos_ = position; }

private:
    bool ParseName();
    bool ParseString();
    bool ParseNumber();

    const char* pos_;
    const char* end_;
    char name_[65];
    char string_[1025];
    double number_ = 0.0;
    char symbol_ = 0;
    int type_ = TOKEN_INVALID;
};

// A bounded text buffer. A piece that does not fit sets the overflow flag and
// nothing more is written.
class ExtConWriter_c {
public:
    ExtConWriter_c(char* buffer, std::size_t size);

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Indent(int depth);

    bool Overflow() const { return overflow_; }
    const char* Text() const { return start_; }
    std::size_t Length() const { return static_cast<std::size_t>(pos_ - start_); }

private:
    char* start_;
    char* pos_;
    char* end_;
    bool overflow_ = false;
};

class ExtConCommand_c;

class ExtConRecord_c {
public:
    ExtConRecord_c(const char* name, std::uint32_t offset, bool composite = false);
    virtual ~ExtConRecord_c() = default;

    ExtConRecord_c(const ExtConRecord_c&) = delete;
    ExtConRecord_c& operator=(const ExtConRecord_c&) = delete;

    // `value` points to a default of the record's type, or is null for none.
    virtual void SetDefault(const void* value) = 0;
    virtual bool HasDefault() const = 0;
    // Parses the value into owner + offset; a null owner only checks syntax.
    virtual bool Load(ExtConReader_c& reader, void* owner);
    virtual void Write(ExtConWriter_c& writer, const void* owner, int depth);
    virtual void ApplyDefault(void* owner) = 0;
    virtual bool ParseValue(ExtConReader_c& reader, void* value) = 0;
    virtual void WriteValue(ExtConWriter_c& writer, const void* value) = 0;

    const char* GetName() const { return name_; }
    std::uint32_t GetOffset() const { return offset_; }
    bool IsComposite() const { return composite_; }
    bool GetPass() const { return pass_; }
    bool IsHidden() const { return hidden_; }

protected:
    static void* At(void* owner, std::uint32_t offset) {
        return owner == nullptr ? nullptr : static_cast<char*>(owner) + offset;
    }
    static const void* At(const void* owner, std::uint32_t offset) {
        return owner == nullptr ? nullptr : static_cast<const char*>(owner) + offset;
    }

private:
    friend class ExtConCommand_c;

    bool composite_;
    char name_[32];
    std::uint32_t offset_;
    bool pass_ = false;
    bool hidden_ = false;
};

// Parsing and writing of one value type.
template <class T>
struct ExtConRecord_Traits_T;

template <>
struct ExtConRecord_Traits_T<float> {
    static bool Parse(ExtConReader_c& reader, float* value);
    static void Write(ExtConWriter_c& writer, const float* value);
};
template <>
struct ExtConRecord_Traits_T<bool> {
    static bool Parse(ExtConReader_c& reader, bool* value);
    static void Write(ExtConWriter_c& writer, const bool* value);
};
template <>
struct ExtConRecord_Traits_T<std::int32_t> {
    static bool Parse(ExtConReader_c& reader, std::int32_t* value);
    static void Write(ExtConWriter_c& writer, const std::int32_t* value);
};
template <>
struct ExtConRecord_Traits_T<std::uint32_t> {
    static bool Parse(ExtConReader_c& reader, std::uint32_t* value);
    static void Write(ExtConWriter_c& writer, const std::uint32_t* value);
};

// A single value with a copy of its default.
template <class T>
class ExtConRecord_Plain_T : public ExtConRecord_c {
public:
    ExtConRecord_Plain_T(const char* name, std::uint32_t offset) : ExtConRecord_c(name, offset) {}

    void SetDefault(const void* value) override {
        has_default_ = value != nullptr;
        if (has_default_) default_ = *static_cast<const T*>(value);
    }
    bool HasDefault() const override { return has_default_; }
    void ApplyDefault(void* owner) override {
        if (owner != nullptr && has_default_) *static_cast<T*>(At(owner, GetOffset())) = default_;
    }
    bool ParseValue(ExtConReader_c& reader, void* value) override {
        return ExtConRecord_Traits_T<T>::Parse(reader, static_cast<T*>(value));
    }
    void WriteValue(ExtConWriter_c& writer, const void* value) override {
        ExtConRecord_Traits_T<T>::Write(writer, static_cast<const T*>(value));
    }

private:
    T default_{};
    bool has_default_ = false;
};

using ExtConRecord_Float_c = ExtConRecord_Plain_T<float>;
using ExtConRecord_Bool_c = ExtConRecord_Plain_T<bool>;
using ExtConRecord_Int_c = ExtConRecord_Plain_T<std::int32_t>;
using ExtConRecord_Dword_c = ExtConRecord_Plain_T<std::uint32_t>;

// A text in a char buffer of `size` bytes; a text that does not fit with its
// terminator fails.
class ExtConRecord_String_c : public ExtConRecord_c {
public:
    ExtConRecord_String_c(const char* name, std::uint32_t offset, std::uint32_t size);

    void SetDefault(const void* value) override;
    bool HasDefault() const override { return default_ != nullptr; }
    void ApplyDefault(void* owner) override;
    bool ParseValue(ExtConReader_c& reader, void* value) override;
    void WriteValue(ExtConWriter_c& writer, const void* value) override;

private:
    std::uint32_t size_;
    std::unique_ptr<char[]> default_;
};

// A nested object of another record set, loaded and written by that set.
class ExtConRecord_Command_c : public ExtConRecord_c {
public:
    // `nested` may be null when no set of that name was registered; such a
    // record skips its block when loading and writes nothing.
    ExtConRecord_Command_c(const char* name, std::uint32_t offset, ExtConCommand_c* nested, std::uint32_t size);

    // `value`: a default object image of the nested size, or null.
    void SetDefault(const void* value) override;
    bool HasDefault() const override { return default_ != nullptr; }
    bool Load(ExtConReader_c& reader, void* owner) override;
    void Write(ExtConWriter_c& writer, const void* owner, int depth) override;
    // Copies the default image over the nested object.
    void ApplyDefault(void* owner) override;
    bool ParseValue(ExtConReader_c& reader, void* value) override;
    void WriteValue(ExtConWriter_c& writer, const void* value) override;

private:
    ExtConCommand_c* nested_;
    std::uint32_t size_;
    std::unique_ptr<char[]> default_;
};

class ExtConCommand_c {
public:
    explicit ExtConCommand_c(const char* name);
    virtual ~ExtConCommand_c() = default;

    ExtConCommand_c(const ExtConCommand_c&) = delete;
    ExtConCommand_c& operator=(const ExtConCommand_c&) = delete;

    virtual void BeginLoad() {}
    virtual void UseTarget() {}
    virtual void BeginWrite() {}
    virtual void* CreateTarget() { return nullptr; }
    // Takes over a target made by CreateTarget.
    virtual void EndLoad() {}
    virtual void EndWrite() {}
    // Frees a target that CreateTarget made for a load that then failed (the
    // set never took it over). The base has nothing to free.
    virtual void DiscardTarget(void* target) { (void)target; }

    // Takes ownership of the record; stamps the set's pass and hidden flags.
    void AddRecord(ExtConRecord_c* record, const void* default_value);
    void AddCommandRecord(const char* name, std::uint32_t offset, const char* nested_name, std::uint32_t nested_size,
                          const void* default_image);
    // Deletes every record (a set whose records follow a value it read
    // builds them again); never while its records are being loaded.
    void ClearRecords() { records_.clear(); }

    // Reader positioned before the set's "{".
    bool LoadFromText(ExtConReader_c& reader);
    bool LoadRecords(ExtConReader_c& reader, bool pass);
    // Name, a space, the block for `target` and two line feeds.
    void WriteTop(ExtConWriter_c& writer, void* target);
    // The block for the current target at a nesting depth.
    void WriteBlock(ExtConWriter_c& writer, int depth);

    const char* GetName() const { return name_; }
    void* GetTarget() const { return target_; }
    void SetTarget(void* target) { target_ = target; }
    // Flags stamped on the records added after the call.
    void SetPass(bool pass) { pass_ = pass; }
    void SetHidden(bool hidden) { hidden_ = hidden; }

private:
    ExtConRecord_c* FindRecord(const char* name) const;
    bool HasVisibleComposite() const;

    void* target_ = nullptr;
    char name_[64];
    std::vector<std::unique_ptr<ExtConRecord_c>> records_;
    bool pass_ = false;
    bool hidden_ = false;
};

// Reads a set name and loads the block that follows into the set's target.
bool ExtConExec(const char* text);
bool ExtConExec(const char* text, std::size_t length);

// The module that owns every registered record set.
class ModuleExtCon_c : public Module_c {
public:
    ModuleExtCon_c() : Module_c("ModuleExtCon_c") {}
    static ModuleExtCon_c* Instance();

    // Deletes every registered set, then the base shutdown.
    void Shutdown() override;

    // The module owns the set from here on.
    static void RegisterCommand(ExtConCommand_c* command);
    // The first set of that name, ignoring ASCII case; null when none.
    static ExtConCommand_c* FindCommand(const char* name);
    // Deletes every registered set.
    static void ClearCommands();
};
