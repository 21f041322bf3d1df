/*
 * Holds one Lua value as a storage item and carries it between the Lua stack, a byte stream and
 * the typed getters. On a push a cell wins over a unit, and a unit over the plain value, where
 * is_text_ picks the text or the number. The getters look at is_text_ and the plain value alone.
 * The save, load and saved_size methods share one byte layout and must change together. Reading a
 * variant from a tree needs the creation hook, which chains to the hook that was there before.
 */
#include "game/attacks/storage_variant.h"

#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Writes the low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void variant_put_u32(servlib::stream_output_c& s, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.write(b, 4);
}

bool variant_get_u32(servlib::stream_input_c& s, std::uint32_t& v) {
    std::uint8_t b[4];
    // A short read fails before v is touched.
    if (s.read(b, 4) != 4) return false;
    v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return true;
}

// A whole decimal text (optional sign, digits, nothing else).
bool variant_decimal(const std::string& text, bool allow_sign, std::int64_t& out) {
    if (text.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (allow_sign && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign without digits is no number.
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Growth stops once v reaches 2^40, so it cannot overflow, while the remaining digits are
        // still checked. The result then is just a large number beyond both 32-bit ranges, which
        // the callers clamp.
        if (v < (std::int64_t{1} << 40)) v = v * 10 + (text[i] - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Truncated toward zero through 64 bits; NaN and values past the range
// give 0.
std::int64_t variant_truncate(float value) {
    // The negated comparison also catches NaN, which fails every comparison. The limit lies below
    // 2^63, so the cast is defined.
    if (!(std::fabs(value) < 9.0e18f)) return 0;
    return static_cast<std::int64_t>(value);
}

servlib::storage_create_hook_t g_variant_previous_hook = nullptr;

servlib::storage_item_base_c* variant_create(std::uint32_t kind) {
    if (kind == storage_variant_c::kKind) return new storage_variant_c();
    return g_variant_previous_hook != nullptr ? g_variant_previous_hook(kind) : nullptr;
}

}  // namespace

void storage_variant_install() {
    // Without this test a second install would store variant_create as its own predecessor, and
    // any other kind would then recurse without end.
    if (servlib::storage_create_hook == &variant_create) return;
    g_variant_previous_hook = servlib::storage_create_hook;
    servlib::storage_create_hook = &variant_create;
}

storage_variant_c::storage_variant_c(const char* name, const LuaStack_c& stack, int index) : storage_item_base_c(name) {
    if (LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::FromStack(stack, index, cell_)) return;
    if (LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::FromStack(stack, index, unit_)) return;
    lua_State* L = stack.GetState();
    const int type = lua_type(L, index);
    // A numeric string is kept as a number: "12" is stored as 12 and is pushed back as a number,
    // not as a text.
    if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index) != 0)) {
        number_ = LuaToFloat(lua_tonumber(L, index));
        return;
    }
    if (type == LUA_TSTRING) {
        // The length comes from Lua, so a text with zero bytes inside is kept whole.
        std::size_t n = 0;
        const char* text = lua_tolstring(L, index, &n);
        text_.assign(text, n);
        has_text_ = true;
        is_text_ = 1;
    }
}

// A null text still turns the item into a text, an empty one. The cell and the unit are not
// cleared, and push prefers them.
void storage_variant_c::set_text(const char* text) {
    has_text_ = text != nullptr;
    text_ = text != nullptr ? text : "";
    is_text_ = 1;
}

int storage_variant_c::push(const LuaStack_c& stack) const {
    if (cell_ != nullptr)
        LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell_);
    else if (unit_ != nullptr)
        LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, unit_);
    else if (is_text_ == 0)
        stack.PushNumber(number_);
    else
        lua_pushlstring(stack.GetState(), text_.data(), text_.size());
    return 1;
}

bool storage_variant_c::save(servlib::stream_output_c& stream, std::uint32_t mode) const {
    // Puts the creator in place before a variant reaches a stream, so that the tree's reader can
    // build kind 128 again.
    storage_variant_install();
    const std::uint32_t n = has_text_ ? static_cast<std::uint32_t>(text_.size()) : 0u;
    // The layout is the text length, the text, the base item's part, the number (4 bytes), the
    // text flag (1 byte) and 8 zero bytes. The load method reads in this same order.
    variant_put_u32(stream, n);
    if (n != 0) stream.write(text_.data(), n);
    storage_item_base_c::save(stream, mode);
    stream.write(&number_, 4);
    stream.write(&is_text_, 1);
    // The cell and the unit mean nothing outside their battle.
    const std::uint8_t none[8] = {};
    stream.write(none, 8);
    return true;
}

bool storage_variant_c::load(servlib::stream_input_c& stream, std::uint32_t mode) {
    std::uint32_t n = 0;
    // The length is checked against what is left in the stream before the buffer is allocated, so
    // a damaged length cannot ask for gigabytes.
    if (!variant_get_u32(stream, n) || n > stream.remaining()) return false;
    std::string text(n, '\0');
    if (n != 0 && stream.read(text.data(), n) != n) return false;
    if (!storage_item_base_c::load(stream, mode)) return false;
    float number = 0.0f;
    std::uint8_t is_text = 0;
    std::uint8_t links[8];
    if (stream.read(&number, 4) != 4 || stream.read(&is_text, 1) != 1 || stream.read(links, 8) != 8) return false;
    // The item's own value changes only from here on, after each read has succeeded. A failed load
    // leaves the old number, text and links.
    text_ = std::move(text);
    // An empty text and no text are both written with length 0, so they come back alike; is_text_
    // still tells them from a number.
    has_text_ = n != 0;
    number_ = number;
    is_text_ = is_text;
    cell_ = nullptr;
    unit_ = nullptr;
    return true;
}

servlib::storage_item_base_c* storage_variant_c::clone() const {
    // The name goes in through the constructor because assign copies the value and not the name.
    // The caller owns the copy.
    auto* copy = new storage_variant_c(name().c_str());
    copy->assign(*this);
    return copy;
}

void storage_variant_c::assign(const storage_item_base_c& other) {
    // An item of another kind is ignored and the old value stays; nothing is converted.
    if (other.kind() != kKind || &other == this) return;
    const auto& o = static_cast<const storage_variant_c&>(other);
    cell_ = o.cell_;
    unit_ = o.unit_;
    number_ = o.number_;
    text_ = o.text_;
    has_text_ = o.has_text_;
    is_text_ = o.is_text_;
}

std::uint32_t storage_variant_c::hash(bool with_name) const {
    std::uint32_t number_bits = 0;
    std::memcpy(&number_bits, &number_, 4);
    // The order of the parts is part of the result. A missing cell counts as 0xFFFFFFFF, which
    // keeps it apart from a cell with id 0.
    const std::uint32_t parts[4] = {
        storage_item_base_c::hash(with_name),
        text_.empty() ? 0u : servlib::calc_crc(text_.data(), static_cast<std::uint32_t>(text_.size())),
        cell_ != nullptr ? static_cast<std::uint32_t>(cell_->id) : 0xFFFFFFFFu,
        number_bits,
    };
    return servlib::calc_crc(parts, sizeof parts);
}

std::uint32_t storage_variant_c::saved_size() const {
    // After the base part come 4 for the length, the text, 4 for the number, 1 for the flag and 8
    // for the links: "abc" adds 20 bytes.
    return storage_item_base_c::saved_size() + 4 + static_cast<std::uint32_t>(text_.size()) + 4 + 1 + 8;
}

servlib::storage_name_t storage_variant_c::get_str() const {
    if (is_text_ != 0) return servlib::storage_name_t(text_.c_str());
    char buffer[48];
    // Eight significant digits hide the float's rounding tail, so 0.1f gives "0.1". Longer numbers
    // turn to exponent form: 123456792 gives "1.2345679e+08".
    std::snprintf(buffer, sizeof buffer, "%.8g", static_cast<double>(number_));
    return servlib::storage_name_t(buffer);
}

servlib::storage_wstr_t storage_variant_c::get_wstr() const {
    const servlib::storage_name_t text = get_str();
    const std::uint32_t n = text.length();
    if (n == 0) return servlib::storage_wstr_t();
    std::vector<char16_t> wide(static_cast<std::size_t>(n) * 2 + 1, u'\0');
    const std::uint32_t written =
        servlib::mb_to_wide(wide.data(), static_cast<std::uint32_t>(wide.size()), text.c_str(), n);
    // The count is capped at the buffer's size, so the string is never built from beyond it.
    return servlib::storage_wstr_t(wide.data(), std::min<std::uint32_t>(written, static_cast<std::uint32_t>(wide.size())));
}

std::int32_t storage_variant_c::get_int(std::int32_t default_value) const {
    (void)default_value;
    if (is_text_ != 0) {
        std::int64_t v = 0;
        // A text that is not a whole number gives 0, not the caller's default: "3.5" gives 0,
        // while the number 3.5 gives 3. "99999999999" is clamped to 2147483647.
        if (!variant_decimal(text_, true, v)) return 0;
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(variant_truncate(number_), std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t storage_variant_c::get_uint() const {
    if (is_text_ != 0) {
        std::int64_t v = 0;
        // No sign is accepted, so "-5" and "+5" both give 0.
        if (!variant_decimal(text_, false, v)) return 0;
        return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()));
    }
    // Numbers wrap here instead of being clamped: -1 gives 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(variant_truncate(number_)));
}

float storage_variant_c::get_float() const {
    // Unlike get_int, this takes a leading number and ignores the rest: "12abc" gives 12.
    if (is_text_ != 0) return std::strtof(text_.c_str(), nullptr);
    return number_;
}

double storage_variant_c::get_double() const {
    if (is_text_ != 0) return std::strtod(text_.c_str(), nullptr);
    return static_cast<double>(variant_truncate(number_));
}

bool storage_variant_c::equals(const storage_item_base_c& other) const {
    if (other.kind() != kKind) return false;
    const auto& o = static_cast<const storage_variant_c&>(other);
    // A cell decides alone; a number or text kept beside it is not compared.
    if (cell_ != nullptr) return o.cell_ == cell_;
    // A number never equals a text, even when both read the same, such as 5 and a "5" given
    // through set_text.
    if (o.cell_ != nullptr || o.is_text_ != is_text_) return false;
    return is_text_ == 0 ? o.number_ == number_ : o.text_ == text_;
}
