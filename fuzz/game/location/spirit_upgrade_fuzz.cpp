// Spirit upgrade texts: an arbitrary rule text (and an arbitrary list of
// taken upgrades) as an upgrade of a two-branch definition. Requirements,
// effects and the level-up replay must end, and give the same value folders
// twice.
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_spirit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Puts the same rule under "u" in both branches, beside a fixed, well-formed "v", so the input
// text is reached through either branch name.
std::unique_ptr<servlib::storage_folder_c> spirit_fuzz_definition(const std::string& rule) {
    auto def = std::make_unique<servlib::storage_folder_c>("def");
    auto* section = new servlib::storage_folder_c("spirit");
    for (const char* name : {"a", "b"}) {
        auto* branch = new servlib::storage_folder_c(name);
        // Branch "a" gets level 0 and "b" level 1, so the two differ in level as well as in name.
        branch->add(new servlib::storage_int_c("level", name[0] == 'a' ? 0 : 1));
        auto* upgrades = new servlib::storage_folder_c("upgrade");
        upgrades->add(new servlib::storage_str_c("u", servlib::str_c(rule.c_str())));
        upgrades->add(new servlib::storage_str_c("v", servlib::str_c("x:+1/y:+2,damage:fire:1:2")));
        branch->add(upgrades);
        section->add(branch);
    }
    def->add(section);
    return def;
}

// One pass over a fresh value folder: the steps share it, so their order is part of the result.
// The requirement check's own answer is dropped.
std::unique_ptr<servlib::storage_folder_c> spirit_fuzz_run(const servlib::storage_folder_c& def, const std::string& rule,
                                                           const std::string& taken) {
    auto values = std::make_unique<servlib::storage_folder_c>("v");
    atom_spirit_c::check_requirements(*values, rule.c_str());
    atom_spirit_c::apply_upgrade(&def, *values, "wolf", 1, "a", "u", nullptr, true);
    atom_spirit_c::apply_upgrade(&def, *values, "wolf", 1, "b", "u", nullptr, false);
    std::vector<servlib::str_c> candidates;
    // Attached to the values before it is filled, so the caller's comparison also covers what the
    // level-up writes; the candidate list is not compared.
    auto* result = new servlib::storage_folder_c("r");
    values->add(result);
    atom_spirit_c::prepare_level_up(&def, "wolf", 1, candidates, taken.c_str(), *result);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The texts are handed on as C strings, which would end at the first zero byte; "x", 0, "y"
    // becomes "x,y" instead.
    for (char& c : text)
        if (c == '\0') c = ',';
    // The first newline splits rule from taken list: "x:+1\na.u" gives "x:+1" and "a.u". Without
    // one, the whole input is the rule and the fixed list is used.
    const std::size_t cut = text.find('\n');
    const std::string rule = text.substr(0, cut);
    const std::string taken = cut == std::string::npos ? std::string("a.u/b.u") : text.substr(cut + 1);
    const auto def = spirit_fuzz_definition(rule);
    const auto once = spirit_fuzz_run(*def, rule, taken);
    const auto twice = spirit_fuzz_run(*def, rule, taken);
    if (!once->equals(*twice)) __builtin_trap();
    return 0;
}
