// fileadv::JsonEntry: a JSON tree parsed in place from a mutable UTF-16 text.
//
// Strings are decoded inside the text itself and the entries point into it, so
// the text must outlive the tree. Queries take slash-separated paths of member
// names ("c/d"); names compare exactly.
#pragma once

#include <cstdint>

namespace fileadv {

class JsonEntry {
public:
    enum Type : std::uint32_t {
        TYPE_NONE = 0,
        TYPE_STRING = 1,
        TYPE_INT = 2,
        TYPE_FLOAT = 3,
        TYPE_OBJECT = 4,
        TYPE_ARRAY = 5,
    };

    // Appends the new entry as the last child of parent (when given).
    explicit JsonEntry(JsonEntry* parent = nullptr);
    ~JsonEntry();
    JsonEntry(const JsonEntry&) = delete;
    JsonEntry& operator=(const JsonEntry&) = delete;

    // Deletes every descendant (iteratively: deep trees do not recurse).
    void clear();

    // Parses text (zero-terminated, changed in place) into this entry, which
    // becomes the root. With end given, a text that goes on after the
    // top-level value stops there and *end receives that position; without
    // it such a text fails. Failures are logged; what was built stays.
    bool parse(char16_t* text, char16_t** end = nullptr);

    // path: names separated by '/'; every name but the last selects an
    // object member; the last selects a member of the wanted type (an
    // integer query also takes a string member). With index >= 0 the last
    // name selects an array member and index its item.
    const JsonEntry* find(const char16_t* path, std::uint32_t type, int index = -1) const;
    // The first child with that name and type (TYPE_NONE: any type); with
    // deep set, nested objects are searched depth-first too.
    const JsonEntry* findChild(const char16_t* name, std::uint32_t type, bool deep = false) const;

    const char16_t* getString(const char16_t* path, int index = -1) const;
    std::int64_t getInt(const char16_t* path, int index = -1) const;
    float getFloat(const char16_t* path, int index = -1) const;

    const char16_t* name() const { return name_; }
    std::uint32_t type() const { return type_; }
    std::int64_t intValue() const { return type_ == TYPE_INT ? int_ : 0; }
    float floatValue() const { return type_ == TYPE_FLOAT ? float_ : 0.0f; }
    const char16_t* stringValue() const { return type_ == TYPE_STRING ? str_ : nullptr; }
    const JsonEntry* parent() const { return parent_; }
    const JsonEntry* firstChild() const { return child_; }
    const JsonEntry* next() const { return next_; }
    std::uint32_t childCount() const;

private:
    friend class JsonParser;

    const char16_t* name_ = nullptr;
    std::uint32_t type_ = TYPE_NONE;
    union {
        std::int64_t int_;
        float float_;
        const char16_t* str_;
    };
    JsonEntry* next_ = nullptr;
    JsonEntry* child_ = nullptr;
    JsonEntry* lastChild_ = nullptr;  // keeps appending constant-time
    JsonEntry* parent_ = nullptr;
};

// Decodes the string that starts at p (just after its opening quote) in
// place up to the next unescaped quote and terminates it. Returns the
// position after the closing quote, or the text's end when the string is not
// terminated (logged). Escapes: \\ \/ \" \' \r \n \uXXXX; a backslash before
// anything else stays.
char16_t* _extractString(char16_t* p);

}  // namespace fileadv
