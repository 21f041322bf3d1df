/*
 * Converts a storage tree to and from a text of nested blocks and to and from its binary form.
 * Reading text goes from UTF-8 to UTF-16, through the block parser, and then fill_folder walks the
 * entries and make_item turns "prefix:value" into typed items. Writing walks the tree with
 * write_folder, which must produce only what the reading side accepts: names without a text form
 * are errors, and strings that the plain form cannot carry are written in hex. Errors carry the
 * path of the item inside the tree where there is one.
 */
#include "tools/storage_tree/storage_tree_tool.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "platform/win/codepage.h"

namespace storage_tree_tool {
namespace {

// Decoding goes on after a bad sequence and only clears valid; the callers refuse the whole text
// then.
std::u16string utf8_to_utf16(const std::string& text, bool& valid) {
    std::u16string out;
    valid = true;
    // The loop has no step of its own because decodeUtf8 moves i past the character it reads.
    for (std::size_t i = 0; i < text.size();) {
        bool ok = true;
        const char32_t c = platform::decodeUtf8(text, i, &ok);
        if (!ok) valid = false;
        // Characters past the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8(const char16_t* text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        // Only a high surrogate followed by a low one is joined, 0xD83D 0xDE00 giving 0x1F600
        // again; a lone one is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

std::string to_utf8(const servlib::bp_str_t& text) { return utf16_to_utf8(text.c_str(), text.length()); }

// Two digits make a byte, so "0aff" gives 0x0a and 0xff. An empty text is valid and gives no
// bytes.
bool hex_bytes(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops quietly at the first character that is no digit, so "1g" is caught only
        // by comparing the end pointer.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return false;
        out.push_back(static_cast<char>(value));
    }
    return true;
}

// The high four bits come first, as hex_bytes reads them: 0xA5 gives "a5".
std::string to_hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// The range is that of T: as a 32-bit signed number 2147483648 is refused, as an unsigned one it
// is taken. Spaces, a leading '+' and trailing characters are refused too.
template <typename T>
bool whole_number(const std::string& text, T& value) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool whole_double(const std::string& text, double& value) {
    // strtod would skip a leading space by itself, so it is refused here.
    if (text.empty() || text.front() == ' ') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// An item from "prefix:value", or null with the reason.
servlib::storage_item_base_c* make_item(const std::string& name, const std::string& text, std::string& why) {
    // The first colon splits, so "s:a:b" is kind s with the value "a:b".
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        why = "no kind prefix (i: u: f: d: s: w: x: sx: wx:)";
        return nullptr;
    }
    const std::string kind = text.substr(0, colon);
    const std::string value = text.substr(colon + 1);
    const char* n = name.c_str();
    // A number that does not parse leaves its branch without returning and reaches the general
    // message at the end.
    if (kind == "i") {
        std::int32_t v = 0;
        if (whole_number(value, v)) return new servlib::storage_int_c(n, v);
    } else if (kind == "u") {
        std::uint32_t v = 0;
        if (whole_number(value, v)) return new servlib::storage_uint_c(n, v);
    } else if (kind == "f" || kind == "d") {
        double v = 0;
        if (whole_double(value, v)) {
            if (kind == "d") return new servlib::storage_double_c(n, v);
            // Read again from the text as a float, so the decimal is rounded once and not first to
            // double and then to float.
            return new servlib::storage_float_c(n, std::strtof(value.c_str(), nullptr));
        }
    } else if (kind == "s" || kind == "sx") {
        std::string bytes = value;
        // For s: the bytes are the value itself; for sx: hex_bytes replaces them with the decoded
        // ones.
        if (kind == "s" || hex_bytes(value, bytes)) {
            if (kind == "s") {
                // Plain 8-bit texts are written in UTF-8 and kept as bytes
                // only when they are ASCII: other characters need sx:.
                for (unsigned char c : bytes)
                    if (c >= 0x80) {
                        why = "an s: text holds a non-ASCII character (use sx: with its bytes)";
                        return nullptr;
                    }
            }
            // The text is handed on as a zero-terminated string, so a zero inside would cut it
            // short: "sx:410042" is refused.
            if (bytes.find('\0') == std::string::npos)
                return new servlib::storage_str_c(n, servlib::storage_name_t(bytes.c_str()));
            why = "a text holds a zero byte";
            return nullptr;
        }
    } else if (kind == "w" || kind == "wx") {
        std::u16string units;
        if (kind == "w") {
            bool valid = true;
            units = utf8_to_utf16(value, valid);
            if (!valid) {
                why = "not UTF-8";
                return nullptr;
            }
        } else {
            std::string bytes;
            // The second size test catches half a unit: "wx:3d" is good hex but only one byte.
            if (!hex_bytes(value, bytes) || bytes.size() % 2 != 0) {
                why = "wx: needs whole UTF-16 units in hex";
                return nullptr;
            }
            // The low byte comes first, so "3dd8" gives the unit 0xD83D.
            for (std::size_t i = 0; i < bytes.size(); i += 2)
                units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                      (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        if (units.find(u'\0') == std::u16string::npos)
            return new servlib::storage_wstr_c(n, servlib::storage_wstr_t(units.c_str()));
        why = "a text holds a zero unit";
        return nullptr;
    } else if (kind == "x") {
        // Raw data is passed with its length, so zero bytes are allowed here.
        std::string bytes;
        if (hex_bytes(value, bytes))
            return new servlib::storage_file_c(n, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } else {
        why = "unknown kind prefix \"" + kind + "\"";
        return nullptr;
    }
    // Reached by the i, u, f, d, sx and x kinds when the value does not parse; the other failures
    // have returned with their own reason.
    why = "value \"" + value + "\" is not a valid " + kind + ": value";
    return nullptr;
}

// Calls itself for nested blocks and keeps the order of the entries. path serves only the messages
// and grows by "/name" at each level.
bool fill_folder(const servlib::block_par_c& block, servlib::storage_folder_c& folder, const std::string& path,
                 std::string& error) {
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next()) {
        const std::string name = to_utf8(e->name());
        if (e->kind() == servlib::bp_kind_block) {
            auto* child = new servlib::storage_folder_c(name.c_str());
            // Added before it is filled, so when something inside fails the child already hangs in
            // the tree that text_to_folder clears.
            folder.add(child);
            if (!fill_folder(*e->block(), *child, path + "/" + name, error)) return false;
        } else if (e->kind() == servlib::bp_kind_par) {
            std::string why;
            servlib::storage_item_base_c* item = make_item(name, to_utf8(*e->value()), why);
            if (item == nullptr) {
                // make_item knows only the reason; the place is put in front here.
                error = path + "/" + name + ": " + why;
                return false;
            }
            folder.add(item);
        } else if (e->kind() == servlib::bp_kind_include || e->kind() == servlib::bp_kind_include_end) {
            error = path + ": includes (\"==file\") are not part of the text form";
            return false;
        }
    }
    return true;
}

// Refuses names that the text would read back as something else, such as a '=' that would end the
// name early or outer blanks. An empty name passes; callers that need a name test for that
// themselves.
bool name_writable(const std::string& name) {
    if (name.find_first_of("={}\r\n") != std::string::npos || name.find("//") != std::string::npos) return false;
    return name.empty() || (name.front() != ' ' && name.back() != ' ' && name.front() != '\t' && name.back() != '\t' &&
                            name.front() != '=' && name.rfind("==", 0) != 0 && name.rfind("case:", 0) != 0);
}

// False only means that the plain form will not do: the caller then writes hex, so "a//b" becomes
// "sx:612f2f62". A '=' is allowed here, unlike in names.
bool text_writable(const std::string& value) {
    if (value.empty()) return true;
    if (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' || value.back() == '\t') return false;
    if (value.find("//") != std::string::npos || value.find_first_of("{}\r\n") != std::string::npos) return false;
    for (unsigned char c : value)
        if (c < 0x20) return false;
    return true;
}

// Appends to out as it goes, so after a failure out holds a partial text that the caller must
// drop.
bool write_folder(const servlib::storage_folder_c& folder, int depth, std::string& out, const std::string& path,
                  std::string& error) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        const std::string name = item->name().c_str();
        // A value may go without a name, as in "=i:5", but a folder may not.
        if (!name_writable(name) || (item->kind() == servlib::storage_kind_folder && name.empty())) {
            error = path + ": the name \"" + name + "\" has no text form";
            return false;
        }
        if (item->kind() == servlib::storage_kind_folder) {
            out += indent + name + " {\n";
            if (!write_folder(*static_cast<const servlib::storage_folder_c*>(item), depth + 1, out, path + "/" + name,
                              error))
                return false;
            out += indent + "}\n";
            continue;
        }
        std::string value;
        char number[64];
        switch (item->kind()) {
            case servlib::storage_kind_int:
                value = "i:" + std::to_string(static_cast<const servlib::storage_int_c*>(item)->value());
                break;
            case servlib::storage_kind_uint:
                value = "u:" + std::to_string(static_cast<const servlib::storage_uint_c*>(item)->value());
                break;
            case servlib::storage_kind_float:
                // Nine significant digits bring any float back unchanged: 0.1 is written as
                // 0.100000001.
                std::snprintf(number, sizeof number, "%.9g",
                              static_cast<double>(static_cast<const servlib::storage_float_c*>(item)->value()));
                value = std::string("f:") + number;
                break;
            case servlib::storage_kind_double:
                // A double needs 17 digits for the same.
                std::snprintf(number, sizeof number, "%.17g", static_cast<const servlib::storage_double_c*>(item)->value());
                value = std::string("d:") + number;
                break;
            case servlib::storage_kind_str: {
                const servlib::storage_name_t& text = static_cast<const servlib::storage_str_c*>(item)->value();
                const std::string bytes(text.c_str(), text.length());
                // Must agree with make_item, which refuses bytes from 0x80 up in an s: text.
                bool ascii = true;
                for (unsigned char c : bytes) ascii = ascii && c < 0x80;
                value = ascii && text_writable(bytes) ? "s:" + bytes : "sx:" + to_hex(bytes.data(), bytes.size());
                break;
            }
            case servlib::storage_kind_wstr: {
                const servlib::storage_wstr_t& text = static_cast<const servlib::storage_wstr_c*>(item)->value();
                // A lone surrogate has no valid UTF-8, so any surrogate, even in a proper pair,
                // sends the text to hex: 0x1F600 is written as "wx:3dd800de".
                bool plain = true;
                for (std::uint32_t k = 0; k < text.length(); ++k)
                    if (text.c_str()[k] >= 0xD800 && text.c_str()[k] < 0xE000) plain = false;
                const std::string utf8 = utf16_to_utf8(text.c_str(), text.length());
                if (plain && text_writable(utf8)) {
                    value = "w:" + utf8;
                } else {
                    std::string hex;
                    for (std::uint32_t k = 0; k < text.length(); ++k) {
                        // Low byte first, the order in which make_item puts the units together.
                        const unsigned char two[2] = {static_cast<unsigned char>(text.c_str()[k] & 0xFF),
                                                      static_cast<unsigned char>(text.c_str()[k] >> 8)};
                        hex += to_hex(two, 2);
                    }
                    value = "wx:" + hex;
                }
                break;
            }
            case servlib::storage_kind_file: {
                std::uint32_t size = 0;
                const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
                value = "x:" + to_hex(data, size);
                break;
            }
            // An unknown kind stops the conversion, so no item is dropped silently.
            default:
                error = path + "/" + name + ": item kind " + std::to_string(item->kind()) + " has no text form";
                return false;
        }
        out += indent + name + "=" + value + "\n";
    }
    return true;
}

}  // namespace

bool text_to_folder(const std::string& utf8, servlib::storage_folder_c& folder, std::string& error) {
    // Whatever the folder held before is gone even when the text is refused.
    folder.clear();
    bool valid = true;
    const std::u16string wide = utf8_to_utf16(utf8, valid);
    if (!valid) {
        error = "the text is not UTF-8";
        return false;
    }
    servlib::block_par_c block;
    block.parse_wide(wide.c_str(), static_cast<std::uint32_t>(wide.size()), false, false, false, false);
    const servlib::block_par_entry_c* root = nullptr;
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() == servlib::bp_kind_blank) continue;
        // Blank entries are passed over; a value, an include or a second block beside the root is
        // refused.
        if (e->kind() != servlib::bp_kind_block || root != nullptr) {
            error = "the text must hold exactly one root block";
            return false;
        }
        root = e;
    }
    // An empty text, or one with nothing but blank entries, ends up here.
    if (root == nullptr) {
        error = "the text must hold exactly one root block";
        return false;
    }
    const std::string name = to_utf8(root->name());
    // The root block is the folder itself: it gives its name, and its entries go straight into the
    // folder.
    folder.set_name(name.c_str());
    if (!fill_folder(*root->block(), folder, name, error)) {
        // Items made before the failure are removed, so the caller does not see half a tree.
        folder.clear();
        return false;
    }
    return true;
}

bool folder_to_text(const servlib::storage_folder_c& folder, std::string& utf8, std::string& error) {
    const std::string name = folder.name().c_str();
    // The root is written as a block, so it needs a name like any inner folder.
    if (name.empty() || !name_writable(name)) {
        error = "the root name \"" + name + "\" has no text form";
        return false;
    }
    std::string out = name + " {\n";
    // Depth 1, because the root's own line and closing brace are written here without indent.
    if (!write_folder(folder, 1, out, name, error)) return false;
    out += "}\n";
    // Set only now, so utf8 keeps its old content when the conversion fails.
    utf8 = std::move(out);
    return true;
}

std::string folder_to_binary(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<65536> out;
    folder.save(out, 0);
    // Built from pointer and size, since the binary form may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

bool binary_to_folder(const std::string& bytes, servlib::storage_folder_c& folder, std::string& error) {
    folder.clear();
    servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!folder.load(in, 0)) {
        error = "not a storage tree (binary form)";
        // A load that breaks off midway may have added items already, so they are cleared.
        folder.clear();
        return false;
    }
    return true;
}

}  // namespace storage_tree_tool
