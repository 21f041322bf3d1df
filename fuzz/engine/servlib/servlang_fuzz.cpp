// Label tables on arbitrary text: the input holds the templates, common
// and label files separated by NUL bytes. Loading, tag expansion and text
// building must never crash or run without end, whatever keys, templates
// and tags refer to each other.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/servlib/text/servlang.h"
#include "engine/servlib/servlib.h"

namespace {

// The parts of the input being run. They live in the input's own frame, so
// an input frees all it allocated: libFuzzer runs an input again with a
// whole-heap leak check whenever allocations and frees differ, which parts
// kept from one input to the next made happen for nearly every input.
const std::vector<std::string>* parts = nullptr;

void reader(servlib::block_par_c& target, const char* file, std::uint32_t) {
    target.clear();
    const std::size_t index = static_cast<std::size_t>(file[0] - '0');
    if (index < parts->size() && !(*parts)[index].empty())
        target.load_from_buffer((*parts)[index].data(), static_cast<std::uint32_t>((*parts)[index].size()), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 14)) return 0;
    static const bool quiet = [] {
        servlib::error_hook = servlib::ignore_text;
        servlib::warning_hook = servlib::ignore_text;
        servlib::message_boxes_silenced = true;
        std::freopen("/dev/null", "w", stdout);  // the missing-key lines
        return true;
    }();
    (void)quiet;
    std::vector<std::string> input_parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && input_parts.size() < 3)
            input_parts.emplace_back();
        else
            input_parts.back().push_back(static_cast<char>(data[i]));
    }
    parts = &input_parts;
    servlib::servlang_c table;
    servlib::str_array_c files;
    files.add(servlib::str_template_c<char>("2"));
    table.load_tables(files, "1", "0", reader, 0);

    servlib::block_par_c labels;
    reader(labels, "2", 0);
    for (auto* e = labels.first_par_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par) continue;
        servlib::lang_str_t text = servlib::make_label_tag(e->name());
        table.expand_labels(text);
        servlib::lang_str_t built;
        table.build_text(built, *e->value(), e->name(), false);
        table.build_text(built, servlib::lang_str_t(), *e->value(), true);
    }
    parts = nullptr;
    return 0;
}
