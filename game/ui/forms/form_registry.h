// The form registry: the fixed table of form kinds (a description's "form"
// field) with the class each makes. The table's rows are fixed; the factory
// of each row is filled at start-up by the file of its form class (an empty
// slot answers like a missing row), so screens of later folders register
// without the table naming them.
#pragma once

#include <cstdint>
#include <string>

class form_custom_processing_c;
class game_form_c;

namespace servlib {
class block_par_c;
}

// Builds the form of a kind: (processor, description name, kind name, param,
// description block). The class constructor links the form to the processor;
// a factory answering null made no form and left the processor alone.
using game_form_factory_fn = game_form_c* (*)(form_custom_processing_c* processor, const char* name,
                                              const char* kind, const std::string& param,
                                              const servlib::block_par_c* description);

namespace game_form_registry {

// Row flag: the kind cannot be opened in restricted mode.
inline constexpr std::uint32_t kRefusedWhenRestricted = 0x1;

struct row_s {
    const char* class_key;
    std::uint32_t row_flags;
    // The mode-word bit number the class passes (1 << n).
    std::int32_t mode_bit;
    game_form_factory_fn factory;
};

// The rows in search order.
row_s* rows(std::size_t& count);
// The row of the kind (exact, case-sensitive), or null.
row_s* find_row(const char* kind);
// The mode word of a kind's class (0 for an unknown kind).
std::uint32_t mode_word_of(const char* kind);
// Fills (or, with null, empties) the factory slot of a kind; false when no
// row names the kind.
bool set_factory(const char* kind, game_form_factory_fn factory);

// Whether create refuses a request for the kind: a restricted one for a
// kind whose row has kRefusedWhenRestricted and a factory.
bool refuses(const char* kind, bool restricted);

// The form of the kind, or null: an unknown kind (or an empty slot) logs
// "Form not found: %s" with the description name and closes the processor
// with reason 3, as does a factory that makes nothing; a refused request
// (refuses above) answers null silently, the processor untouched: the
// caller still owns it. The game UI's flags-word bit 7 is set while the
// factory runs. A form with a linked processor starts it.
game_form_c* create(form_custom_processing_c* processor, const char* name, const char* kind,
                    const std::string& param, const servlib::block_par_c* description, bool restricted);

}  // namespace game_form_registry
