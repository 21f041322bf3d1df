/*
 * Parses JSON in place and answers lookups on the resulting tree. Strings are unescaped inside the
 * caller's text and the entries point into it, so that text must be writable and must outlive the
 * use of the tree. JsonEntry::parse clears the old tree and runs JsonParser, a state machine that
 * tracks the entry being filled in cur_ and links new entries under their parents. find then
 * follows slash-separated paths through the child and sibling links, and the getters convert what
 * it returns. A failed parse leaves the entries made so far in place.
 */
#include "engine/fileadv/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine/fileadv/log.h"

namespace fileadv {

namespace {

constexpr const char16_t* kParseFunc = u"fileadv::JsonEntry::parse";
constexpr std::uint32_t kMaxPathName = 31;
const char16_t kEmptyText[1] = {0};

bool isBlank(char16_t c) {
    // White space among the characters 1 to 127.
    return c == u' ' || (c >= 9 && c <= 13);
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool matches(const char16_t* a, const char16_t* b, std::uint32_t n) {
    // a (zero-terminated) equals the n units at b.
    if (a == nullptr) return false;
    // Stops at the first difference, so comparing a literal with the parsed text does not run past
    // the text's terminator. Only n units of b count: "nullx" matches "null" and leaves the x for
    // the next state to refuse.
    for (std::uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i] || a[i] == 0) return false;
    return a[n] == 0;
}

// Parses a decimal integer with saturation instead of overflow.
std::int64_t parseInt(const char16_t* p, const char16_t** end) {
    bool negative = false;
    if (*p == u'-') {
        negative = true;
        ++p;
    }
    std::uint64_t v = 0;
    // The largest magnitude allowed: a negative number reaches one further than a positive one.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    while (isDigit(*p)) {
        std::uint64_t d = static_cast<std::uint64_t>(*p - u'0');
        // The test divides instead of multiplying, so it cannot overflow itself. With a limit of
        // 127 and v at 12, digit 7 gives 127, while digit 8 compares 12 with 11 and saturates.
        // Further digits are still consumed but leave v at the limit.
        v = (v > (limit - d) / 10) ? limit : v * 10 + d;
        ++p;
    }
    if (end) *end = p;
    // The magnitude 2^63 has no positive signed form, so it cannot be negated and is mapped to the
    // minimum directly.
    if (negative) return v == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// Reads a floating-point token ([-]digits[.digits][(e|E)[+|-]digits]),
// independent of the C locale.
float parseFloat(const char16_t* p, const char16_t** end) {
    std::string token;
    const char16_t* q = p;
    // A leading plus is skipped rather than copied, because from_chars does not accept one.
    if (*q == u'-') token.push_back('-'), ++q;
    else if (*q == u'+') ++q;
    while (isDigit(*q)) token.push_back(static_cast<char>(*q++));
    if (*q == u'.') {
        token.push_back('.');
        ++q;
        while (isDigit(*q)) token.push_back(static_cast<char>(*q++));
    }
    if (*q == u'e' || *q == u'E') {
        const char16_t* e = q + 1;
        std::string exponent = "e";
        if (*e == u'-' || *e == u'+') exponent.push_back(static_cast<char>(*e++));
        // For "1.5e" the value is 1.5, yet the mark is consumed, so the caller goes on after it.
        if (isDigit(*e)) {  // a bare exponent mark adds nothing
            while (isDigit(*e)) exponent.push_back(static_cast<char>(*e++));
            token += exponent;
        }
        q = e;
    }
    if (end) *end = q;
    // from_chars leaves the value alone when the token holds no number, so such text reads as 0.
    float value = 0.0f;
    auto r = std::from_chars(token.data(), token.data() + token.size(), value);
    if (r.ec == std::errc::result_out_of_range) value = std::strtof(token.c_str(), nullptr);
    return value;
}

std::int64_t textToInt(const char16_t* s) {
    if (s == nullptr) return 0;
    while (isBlank(*s)) ++s;
    if (*s == u'+') ++s;
    return parseInt(s, nullptr);
}

float textToFloat(const char16_t* s) {
    if (s == nullptr) return 0.0f;
    while (isBlank(*s)) ++s;
    return parseFloat(s, nullptr);
}

}  // namespace

// Unescapes up to the closing quote and returns the position after it. Each escape shrinks, two
// units or six to one, so out never overtakes p and no unread text is overwritten. The caller must
// have stored the start of the string beforehand, since only the end is returned.
char16_t* _extractString(char16_t* p) {
    char16_t* out = p;
    while (*p != 0 && *p != u'"') {
        if (*p == u'\\') {
            char16_t c = p[1];
            switch (c) {
            case u'\\': case u'/': case u'"': case u'\'':
                *out++ = c;
                p += 2;
                continue;
            case u'r':
                *out++ = u'\r';
                p += 2;
                continue;
            case u'n':
                *out++ = u'\n';
                p += 2;
                continue;
            case u'u': {
                int h0 = hexValue(p[2]), h1 = h0 < 0 ? -1 : hexValue(p[3]);
                int h2 = h1 < 0 ? -1 : hexValue(p[4]), h3 = h2 < 0 ? -1 : hexValue(p[5]);
                if (h3 >= 0) {
                    *out++ = static_cast<char16_t>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
                    p += 6;
                    continue;
                }
                break;
            }
            default:
                break;
            }
            *out++ = *p++;  // the backslash stays; what follows is copied as is
            continue;
        }
        *out++ = *p++;
    }
    // The terminator is not consumed: the caller gets a pointer to it, not past it, so it cannot
    // read beyond the text.
    if (*p == 0) {
        logMessage(zv::LOG_ERROR, ZV_WFILE, __LINE__, u"fileadv::_extractString",
                   u"String is not terminated");
        *out = 0;
        return p;
    }
    *out = 0;  // out <= p: the terminator lands inside the consumed text
    return p + 1;
}

JsonEntry::JsonEntry(JsonEntry* parent) : int_(0), parent_(parent) {
    if (parent == nullptr) return;
    // lastChild_ lets an entry be appended without walking the list, and children keep the order
    // of the text. The parent owns the new entry from here on, and its clear deletes it.
    if (parent->lastChild_)
        parent->lastChild_->next_ = this;
    else
        parent->child_ = this;
    parent->lastChild_ = this;
}

JsonEntry::~JsonEntry() { clear(); }

void JsonEntry::clear() {
    // Post-order walk over the links; each node is detached before deletion so
    // its own destructor finds nothing left to do.
    JsonEntry* node = child_;
    child_ = lastChild_ = nullptr;
    // A null parent marks the top level and ends the walk there, so it does not climb to this
    // entry and delete it. For children A, holding B, and C the order of deletion is B, A, C.
    // Using links instead of recursion keeps deeply nested data from exhausting the call stack.
    if (node) node->parent_ = nullptr;
    while (node) {
        if (node->child_) {
            JsonEntry* c = node->child_;
            node->child_ = nullptr;
            node->lastChild_ = nullptr;
            c->parent_ = node;
            node = c;
            continue;
        }
        JsonEntry* next = node->next_;
        JsonEntry* up = node->parent_;
        node->next_ = nullptr;
        node->parent_ = nullptr;
        delete node;
        if (next) {
            // The sibling inherits the way up, since the node that held it is gone; only the last
            // sibling leads back to the parent, which by then has no children and is deleted next.
            next->parent_ = up;
            node = next;
        } else {
            node = up;
        }
    }
}

std::uint32_t JsonEntry::childCount() const {
    std::uint32_t n = 0;
    for (const JsonEntry* c = child_; c; c = c->next_) ++n;
    return n;
}

// The parser: four states over the text, one current entry.
class JsonParser {
public:
    // The text arrives here with its leading blanks already skipped, so positions in messages
    // count from the first character that is not blank.
    JsonParser(JsonEntry* root, char16_t* text) : root_(root), cur_(root), start_(text) {}

    bool run(char16_t* text, char16_t** end);

private:
    enum State { EXPECT_OBJECT, EXPECT_KEY, EXPECT_VALUE, AFTER_VALUE };

    long pos(const char16_t* p) const { return static_cast<long>(p - start_); }
    bool fail(const std::u16string& text) {
        logMessage(zv::LOG_ERROR, ZV_WFILE, __LINE__, kParseFunc, text.c_str());
        return false;
    }
    bool failAt(const char16_t* what, const char16_t* p) {
        return fail(std::u16string(what) + toText(pos(p)));
    }
    static std::u16string toText(long v) {
        std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    }
    static char16_t* skipBlank(char16_t* p) {
        while (isBlank(*p)) ++p;
        return p;
    }
    // '[': turns the current entry into an array; "[]" closes it at once.
    char16_t* openArray(char16_t* p) {
        cur_->type_ = JsonEntry::TYPE_ARRAY;
        char16_t* q = skipBlank(p + 1);
        if (*q == u']') {
            // cur_ is still the array at this point, so an empty array is finished like a plain
            // value and has no children.
            valueDone();
            return q + 1;
        }
        // The entry for the first element exists before its value is read; the value state fills
        // it in.
        cur_ = new JsonEntry(cur_);
        state_ = EXPECT_VALUE;
        return q;
    }
    // Moves from the finished value to its container, which is why the state after a value finds
    // the container, not the value, in cur_. An entry without a parent is the top-level value, and
    // finishing it ends the parse.
    void valueDone() {
        if (cur_->parent_) {
            cur_ = cur_->parent_;
        } else {
            topDone_ = true;
        }
        state_ = AFTER_VALUE;
    }
    // Removes a member created for an element that turned out absent ("{}").
    void dropLastChild(JsonEntry* parent) {
        JsonEntry* victim = parent->lastChild_;
        if (victim == nullptr) return;
        JsonEntry* prev = nullptr;
        // Entries link only forwards, so the predecessor has to be found from the first child.
        for (JsonEntry* c = parent->child_; c != victim; c = c->next_) prev = c;
        if (prev)
            prev->next_ = nullptr;
        else
            parent->child_ = nullptr;
        parent->lastChild_ = prev;
        victim->parent_ = nullptr;
        delete victim;
    }

    JsonEntry* root_;
    JsonEntry* cur_;
    char16_t* start_;
    State state_ = EXPECT_OBJECT;
    bool topDone_ = false;
};

bool JsonParser::run(char16_t* p, char16_t** end) {
    for (;;) {
        p = skipBlank(p);
        if (*p == 0) {
            if (cur_ == root_ && (state_ == AFTER_VALUE || topDone_)) return true;
            return fail(u"Unexpected end of stream found");
        }
        if (topDone_) {
            // The top-level value is complete and the text goes on.
            if (end) {
                *end = p;
                return true;
            }
            return fail(u"Unexpected character " + std::u16string(1, *p) + u" at pos " + toText(pos(p)));
        }
        // Handled ahead of the switch because an array may stand both at the top level and as a
        // value; in the other two states the bracket falls through to their own errors.
        if (*p == u'[' && state_ != AFTER_VALUE && state_ != EXPECT_KEY) {
            p = openArray(p);
            continue;
        }
        switch (state_) {
        case EXPECT_OBJECT:
            if (*p != u'{') return failAt(u"'{' expected at pos ", p);
            cur_->type_ = JsonEntry::TYPE_OBJECT;
            // An empty member is made at once and becomes current; the key state either names it
            // or removes it again.
            cur_ = new JsonEntry(cur_);
            state_ = EXPECT_KEY;
            ++p;
            break;
        case EXPECT_KEY:
            if (*p == u'}') {
                JsonEntry* object = cur_->parent_;
                // The member made in advance has no key. This serves "{}" and also a trailing
                // comma: {"a":1,} ends with one member.
                dropLastChild(object);
                cur_ = object;
                valueDone();
                ++p;
                break;
            }
            if (*p != u'"') return failAt(u"'\"' expected at pos ", p);
            // Taken before the extraction, which rewrites the text from this position on and
            // terminates it there.
            cur_->name_ = p + 1;
            p = _extractString(p + 1);
            if (*p != u':') return failAt(u"':' expected at pos ", p);
            ++p;
            state_ = EXPECT_VALUE;
            break;
        case EXPECT_VALUE:
            if (*p == u'"') {
                cur_->type_ = JsonEntry::TYPE_STRING;
                cur_->str_ = p + 1;
                p = _extractString(p + 1);
                valueDone();
            } else if (*p == u'{') {
                cur_->type_ = JsonEntry::TYPE_OBJECT;
                cur_ = new JsonEntry(cur_);
                state_ = EXPECT_KEY;
                ++p;
            } else if (*p == u']') {
                // A trailing comma: the item made for it stays without a type.
                JsonEntry* array = cur_->parent_;
                if (array == nullptr || array->type_ != JsonEntry::TYPE_ARRAY)
                    return fail(u"Unexpected ']' entry");
                // The untyped item still counts as a child, so [1,] has a childCount of 2.
                cur_ = array;
                valueDone();
                ++p;
            } else if (isDigit(*p) || *p == u'-' || *p == u'.') {
                const char16_t* q = p;
                // Looks past the sign and digits to choose the type before converting: "12"
                // becomes an integer, while "1.5", "12e3" and ".5" become floats.
                if (*q == u'-') ++q;
                while (isDigit(*q)) ++q;
                const char16_t* tokenEnd = nullptr;
                if (*q == u'.' || *q == u'e' || *q == u'E') {
                    cur_->type_ = JsonEntry::TYPE_FLOAT;
                    cur_->float_ = parseFloat(p, &tokenEnd);
                } else {
                    cur_->type_ = JsonEntry::TYPE_INT;
                    cur_->int_ = parseInt(p, &tokenEnd);
                }
                // tokenEnd points to constant text, so p is advanced by the distance instead of
                // being assigned from it.
                p += tokenEnd - p;
                valueDone();
            } else if (matches(u"null", p, 4)) {
                // null is stored as a string entry, so a lookup cannot tell it from a string by
                // its type.
                cur_->type_ = JsonEntry::TYPE_STRING;
                cur_->str_ = kEmptyText;
                p += 4;
                valueDone();
            } else if (matches(u"true", p, 4)) {
                // Booleans become the integers 1 and 0, so getInt reads them and the tree does not
                // tell them from numbers.
                cur_->type_ = JsonEntry::TYPE_INT;
                cur_->int_ = 1;
                p += 4;
                valueDone();
            } else if (matches(u"false", p, 5)) {
                cur_->type_ = JsonEntry::TYPE_INT;
                cur_->int_ = 0;
                p += 5;
                valueDone();
            } else {
                return failAt(u"Undefined character at pos ", p);
            }
            break;
        case AFTER_VALUE:
            if (*p == u',') {
                // Read before cur_ moves on to the new child, since the container decides whether
                // a value or a key comes next.
                const bool inArray = cur_->type_ == JsonEntry::TYPE_ARRAY;
                cur_ = new JsonEntry(cur_);
                state_ = inArray ? EXPECT_VALUE : EXPECT_KEY;
                ++p;
            } else if (*p == u'}') {
                // Closes the current container (an array closed this way is
                // taken as closed as well).
                valueDone();
                ++p;
            } else if (*p == u']') {
                if (cur_->type_ != JsonEntry::TYPE_ARRAY) return fail(u"Unexpected ']' entry");
                valueDone();
                ++p;
            } else {
                return failAt(u"Undefined character at pos ", p);
            }
            break;
        }
    }
}

bool JsonEntry::parse(char16_t* text, char16_t** end) {
    // Entries of an earlier parse are deleted first, so pointers to them or results of find must
    // not be kept across this call.
    clear();
    type_ = TYPE_NONE;
    int_ = 0;
    if (text == nullptr) return false;
    char16_t* p = text;
    while (isBlank(*p)) ++p;
    // Blank text counts as success and leaves this entry without a type.
    if (*p == 0) {
        if (end) *end = p;
        return true;
    }
    JsonParser parser(this, p);
    return parser.run(p, end);
}

const JsonEntry* JsonEntry::findChild(const char16_t* name, std::uint32_t type, bool deep) const {
    std::uint32_t n = 0;
    while (name && name[n]) ++n;
    auto hit = [&](const JsonEntry* c) {
        return (type == TYPE_NONE || c->type_ == type) && matches(c->name_, name, n);
    };
    if (!deep) {
        for (const JsonEntry* c = child_; c; c = c->next_)
            if (hit(c)) return c;
        return nullptr;
    }
    // Depth-first, without recursion: descend into objects, climb by parent.
    const JsonEntry* c = child_;
    while (c) {
        if (hit(c)) return c;
        // Only objects are entered, so members of objects that lie inside an array are not found.
        // An entry is tested before its children: {"a":{"b":1},"c":2} is searched in the order a,
        // b, c.
        if (c->type_ == TYPE_OBJECT && c->child_) {
            c = c->child_;
            continue;
        }
        // Climbs until an ancestor has a sibling left to visit; coming back to the starting entry
        // means the whole subtree has been searched.
        while (c && c->next_ == nullptr) {
            c = c->parent_;
            if (c == this) return nullptr;
        }
        if (c) c = c->next_;
    }
    return nullptr;
}

// Each name before a slash must be an object child of the entry reached so far, and the last name
// is matched together with the type. With an index of 0 or more the last name must be an array,
// and the type applies to its item: "a/b" with index 2 gives the third item of array b in object
// a.
const JsonEntry* JsonEntry::find(const char16_t* path, std::uint32_t type, int index) const {
    if (path == nullptr) return nullptr;
    const JsonEntry* node = this;
    const char16_t* p = path;
    for (;;) {
        const char16_t* q = p;
        while (*q && *q != u'/') ++q;
        std::uint32_t len = static_cast<std::uint32_t>(q - p);
        if (*q == u'/') {
            // An inner name: cut to 31 units like the fixed name buffer.
            char16_t part[kMaxPathName + 1];
            // An inner name of more than 31 units is looked up by its first 31, whereas the last
            // name is compared at full length.
            std::uint32_t n = len < kMaxPathName ? len : kMaxPathName;
            for (std::uint32_t i = 0; i < n; ++i) part[i] = p[i];
            part[n] = 0;
            node = node->findChild(part, TYPE_OBJECT);
            if (node == nullptr) return nullptr;
            p = q + 1;
            continue;
        }
        // Strings qualify for an integer lookup because getInt and getFloat convert number text
        // themselves.
        const bool intTakesString = type == TYPE_INT;
        auto typeOk = [&](const JsonEntry* e) {
            return type == TYPE_NONE || e->type_ == type || (intTakesString && e->type_ == TYPE_STRING);
        };
        if (index >= 0) {
            const JsonEntry* array = nullptr;
            for (const JsonEntry* c = node->child_; c; c = c->next_)
                if (c->type_ == TYPE_ARRAY && matches(c->name_, p, len)) {
                    array = c;
                    break;
                }
            if (array == nullptr) return nullptr;
            const JsonEntry* item = array->child_;
            // Running past the last item leaves null, so an index beyond the array finds nothing.
            for (int i = 0; item && i < index; ++i) item = item->next_;
            return item && typeOk(item) ? item : nullptr;
        }
        // A child with the right name but another type is passed over, so a later child of the
        // same name can still be found.
        for (const JsonEntry* c = node->child_; c; c = c->next_)
            if (typeOk(c) && matches(c->name_, p, len)) return c;
        return nullptr;
    }
}

// The result points to the entry's text rather than a copy, and null means that no string was
// found.
const char16_t* JsonEntry::getString(const char16_t* path, int index) const {
    const JsonEntry* e = find(path, TYPE_STRING, index);
    return e ? e->str_ : nullptr;
}

// A missing entry gives 0, just like a stored 0; callers that must tell them apart use find. A
// float is cut towards zero, so 2.9 gives 2.
std::int64_t JsonEntry::getInt(const char16_t* path, int index) const {
    if (const JsonEntry* e = find(path, TYPE_INT, index))
        return e->type_ == TYPE_INT ? e->int_ : textToInt(e->str_);
    if (const JsonEntry* e = find(path, TYPE_FLOAT, index)) {
        float f = e->float_;
        // Converting a float outside the 64-bit range is undefined, and that range ends near
        // 9.22e18. The negated comparison also catches NaN, for which every ordering test is
        // false.
        if (!(std::fabs(f) < 9.2e18f)) return 0;  // NaN or out of range
        return static_cast<std::int64_t>(f);
    }
    return 0;
}

float JsonEntry::getFloat(const char16_t* path, int index) const {
    if (const JsonEntry* e = find(path, TYPE_FLOAT, index)) return e->float_;
    // The text "1.5" gives 1.5 here but 1 from getInt, whose parsing stops at the point. Integers
    // above 2^24 may be rounded: 16777217 becomes 16777216.
    if (const JsonEntry* e = find(path, TYPE_INT, index))
        return e->type_ == TYPE_INT ? static_cast<float>(e->int_) : textToFloat(e->str_);
    return 0.0f;
}

}  // namespace fileadv
