// app.ini text → the personal_path line → its expansion, against a fixed
// environment with variables that name themselves and each other.
#include "game/app/personal_path.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// SELF contains its own name, and A and B form a cycle that doubles: A gives %B%, which gives
// %A%%A%, so repeated expansion without a limit would never end. An unknown name returns false and
// leaves *value untouched.
bool LookUp(const std::string& name, std::string* value) {
    if (name == "SELF") *value = "x%SELF%y";
    else if (name == "A") *value = "%B%";
    else if (name == "B") *value = "%A%%A%";
    else if (name == "LONG") *value = std::string(3000, 'L');
    else return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qx::PathEnvironment env;
    env.documents = "/home/%PERSONAL%/Docs";
    env.user = "%USER%%USER%";
    env.currentDirectory = "\\work\\";
    env.lookUp = &LookUp;
    const std::string value = qx::findPersonalPath(text);
    // With no value found, the whole input serves as the path, so it still reaches the expansion.
    const std::string expanded = qx::expandPersonalPath(value.empty() ? text : value, env);
    // LONG alone gives 3000 characters, over the 2048 allowed here. The empty() test must precede
    // back(), which is undefined on an empty string.
    if (expanded.size() > 2048 || expanded.empty() || expanded.back() != '\\') std::abort();
    std::string copy = expanded;
    qx::collapseBackslashes(copy);
    if (copy.find("\\\\") != std::string::npos) std::abort();
    return 0;
}
