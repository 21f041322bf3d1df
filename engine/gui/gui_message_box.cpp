#include "engine/gui/gui_frame.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/str.h"

#include <cstdint>
#include <vector>

namespace gui_message_box_impl {

// A field as an integer: optional sign, decimal digits; anything else
// (or nothing) gives false.
bool hint_field_int(const std::u16string& field, std::int64_t& out) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) negative = field[i++] == u'-';
    if (i >= field.size() || field[i] < u'0' || field[i] > u'9') return false;
    std::int64_t v = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
        if (v < 0x100000000LL) v = v * 10 + (field[i] - u'0');
    out = negative ? -v : v;
    return true;
}

}  // namespace gui_message_box_impl

void hint_descriptor_s::parse(const std::u16string& value) {
    std::vector<std::u16string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(u',', start);
        fields.push_back(value.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    const auto number = [&](std::size_t i) -> std::int64_t {
        std::int64_t v = 0;
        return i < fields.size() && gui_message_box_impl::hint_field_int(fields[i], v) ? v : 0;
    };
    x = static_cast<std::int32_t>(number(0));
    y = static_cast<std::int32_t>(number(1));
    pad_x = static_cast<std::int32_t>(number(2));
    pad_y = static_cast<std::int32_t>(number(3));
    style = static_cast<std::int32_t>(number(4));
    flags = 0;
    for (std::uint32_t k = 0; k < 14; ++k)
        if (number(5 + k) != 0) flags |= 1u << k;
    anchor_name.clear();
    if ((flags & kAnchorNamed) != 0 && fields.size() > 19 && !fields[19].empty()) {
        const std::u16string& name = fields[19];
        std::vector<char> buffer(name.size() + 1);
        const std::uint32_t n = servlib::wide_to_mb(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                                    name.data(), static_cast<std::uint32_t>(name.size()));
        anchor_name.assign(buffer.data(), n);
    }
}

void hint_descriptor_s::load(const servlib::block_par_c* mbox, const char16_t* style_name) {
    const servlib::bp_str_t* value = nullptr;
    if (mbox != nullptr) {
        if (style_name != nullptr) value = mbox->get_par(style_name);
        if (value == nullptr) value = mbox->get_par(u"default");
    }
    if (value == nullptr) {
        x = y = pad_x = pad_y = style = 0;
        flags = 0;
        anchor_name.clear();
        return;
    }
    parse(std::u16string(value->c_str(), value->length()));
}
