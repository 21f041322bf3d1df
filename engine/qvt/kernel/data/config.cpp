/*
 * Keeps variables of the program in step with named console cells and with a settings file.
 * Declaring a variable finds or creates its cell and puts the default into both. Load pushes the
 * variables into the cells, runs the file as a console script that changes cells, and then copies
 * the cells back; Save pushes them likewise and writes one command per binding. The cells belong
 * to the console, so each access goes through GetCell, which answers null once they are gone.
 */
#include "engine/qvt/kernel/data/config.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/files/path.h"

#include "engine/zv/text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The cell of that name and kind, created when absent; null when a cell of
// another kind has the name.
ConsoleVariable_s* CellFor(const char* name, std::int32_t kind) {
    ConsoleVariable_s* cell = ConsoleDeclareVariable(name, kind);
    // Declaring may give nothing when the name is taken; the existing cell is then shared,
    // provided its kind matches.
    if (cell == nullptr) cell = ConsoleFindVariable(name);
    if (cell == nullptr) return nullptr;
    if (cell->GetKind() != kind) {
        ConsolePrint("Config_c: variable [%s] is declared with another kind", name);
        return nullptr;
    }
    return cell;
}

// Truncation toward zero, kept inside the int range (a conversion out of
// range would be undefined); a NaN gives 0.
std::int32_t TruncateToInt(float v) {
    if (std::isnan(v)) return 0;
    // Compared as double because 2147483647 has no exact float form. So 2.9 gives 2, -2.9 gives -2
    // and 3e9 gives 2147483647.
    const double t = std::trunc(static_cast<double>(v));
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

// `cap` includes the terminator: "hello" with a cap of 4 becomes "hel". A cap of 0 writes nothing.
void CopyCut(char* dst, std::size_t cap, const char* src) {
    if (cap == 0) return;
    std::size_t n = 0;
    for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = src[n];
    dst[n] = 0;
}

}  // namespace

ConfigVariable_c::ConfigVariable_c(ConsoleVariable_s* cell)
    : cell_(cell), generation_(ConsoleCellsGeneration()) {
    CopyCut(name_, sizeof name_, cell->GetName());
}

// A changed generation means the console has freed its cells, so the stored pointer must not be
// followed.
ConsoleVariable_s* ConfigVariable_c::GetCell() const {
    return generation_ == ConsoleCellsGeneration() ? cell_ : nullptr;
}

void ConfigVariableFloat_c::Load() {
    if (ConsoleVariable_s* cell = GetCell()) *value_ = cell->GetFloat();
}
void ConfigVariableFloat_c::Store() {
    if (ConsoleVariable_s* cell = GetCell()) cell->SetFloat(*value_);
}
// Formats the variable, not the cell, so the line can still be written after the cells are freed.
void ConfigVariableFloat_c::Write(char* line, std::size_t size) {
    std::snprintf(line, size, "setf ~%s %f\r\n", name_, static_cast<double>(*value_));
}

void ConfigVariableInteger_c::Load() {
    if (ConsoleVariable_s* cell = GetCell()) *value_ = TruncateToInt(cell->GetFloat());
}
// The cell holds a float, which represents whole numbers exactly up to 16777216 in magnitude.
void ConfigVariableInteger_c::Store() {
    if (ConsoleVariable_s* cell = GetCell()) cell->SetFloat(static_cast<float>(*value_));
}
void ConfigVariableInteger_c::Write(char* line, std::size_t size) {
    std::snprintf(line, size, "setf ~%s %d\r\n", name_, *value_);
}

void ConfigVariableBoolean_c::Load() {
    if (ConsoleVariable_s* cell = GetCell()) *value_ = cell->GetFloat() != 0.0f;  // a NaN counts as true
}
void ConfigVariableBoolean_c::Store() {
    if (ConsoleVariable_s* cell = GetCell()) cell->SetFloat(*value_ ? 1.0f : 0.0f);
}
void ConfigVariableBoolean_c::Write(char* line, std::size_t size) {
    std::snprintf(line, size, "setf ~%s %d\r\n", name_, *value_ ? 1 : 0);
}

void ConfigVariableString_c::Load() {
    if (ConsoleVariable_s* cell = GetCell()) CopyCut(buffer_, size_, cell->GetText());
}
void ConfigVariableString_c::Store() {
    char text[1024];
    CopyCut(text, sizeof text, buffer_);
    if (ConsoleVariable_s* cell = GetCell()) cell->SetText(text);
}
void ConfigVariableString_c::Write(char* line, std::size_t size) {
    // The text as the cell holds it: cut to the cell's size.
    char text[1024];
    CopyCut(text, sizeof text, buffer_);
    // While the cell exists its text wins, so the file gets what the console really holds;
    // otherwise the copy of the buffer stands.
    if (ConsoleVariable_s* cell = GetCell()) CopyCut(text, sizeof text, cell->GetText());
    std::snprintf(line, size, "sets ~%s \"%s\"\r\n", name_, text);
}

void ConfigVariablePath::Load() {
    if (ConsoleVariable_s* cell = GetCell()) value_->assign(cell->GetPath());
}
void ConfigVariablePath::Store() {
    if (ConsoleVariable_s* cell = GetCell()) cell->SetPath(value_->c_str());
}
void ConfigVariablePath::Write(char* line, std::size_t size) {
    char path[260];
    zv::wideToAnsi(value_->c_str(), path, sizeof path);
    std::snprintf(line, size, "setp ~%s \"%s\"\r\n", name_, path);
}

// ---------------------------------------------------------------------------

Config_c::~Config_c() { Clear(); }

void Config_c::Clear() { bindings_.clear(); }

bool Config_c::AddFloat(const char* name, float* value, float default_value) {
    return Bind<ConfigVariableFloat_c>(name, CONSOLE_VAR_NUMBER, value, default_value);
}

bool Config_c::AddInteger(const char* name, std::int32_t* value, std::int32_t default_value) {
    return Bind<ConfigVariableInteger_c>(name, CONSOLE_VAR_NUMBER, value, default_value);
}

bool Config_c::AddBoolean(const char* name, bool* value, bool default_value) {
    return Bind<ConfigVariableBoolean_c>(name, CONSOLE_VAR_NUMBER, value, default_value);
}

// A refused name returns before anything is bound, leaving the variable untouched. Store runs last
// because it copies the default from the variable into the cell.
template <class Binding, class T>
bool Config_c::Bind(const char* name, std::int32_t kind, T* value, T default_value) {
    ConsoleVariable_s* cell = CellFor(name, kind);
    if (cell == nullptr) return false;
    bindings_.push_front(std::make_unique<Binding>(cell, value));
    *value = default_value;
    bindings_.front()->Store();
    return true;
}

bool Config_c::AddString(const char* name, char* buffer, std::uint32_t size, const char* default_value) {
    ConsoleVariable_s* cell = CellFor(name, CONSOLE_VAR_STRING);
    // A buffer of size 0 has no room even for the terminator.
    if (cell == nullptr || size == 0) return false;
    bindings_.push_front(std::make_unique<ConfigVariableString_c>(cell, buffer, size));
    CopyCut(buffer, size, default_value != nullptr ? default_value : "");
    bindings_.front()->Store();
    return true;
}

bool Config_c::AddPath(const char* name, zv::FixedString<260>* value, const char16_t* default_value) {
    ConsoleVariable_s* cell = CellFor(name, CONSOLE_VAR_PATH);
    if (cell == nullptr) return false;
    bindings_.push_front(std::make_unique<ConfigVariablePath>(cell, value));
    value->assign(default_value != nullptr ? default_value : u"");
    bindings_.front()->Store();
    return true;
}

bool Config_c::Load(const char* file_name) {
    // Cells the script does not mention must already hold the current values, or the copy back
    // would overwrite variables with stale ones. If the file sets only "gamma", a bound "volume"
    // of 0.5 comes back as 0.5.
    for (auto& b : bindings_) b->Store();
    if (!FileExists(file_name)) return false;
    // When exec fails the variables keep their values, even if some cells have changed.
    if (!ConsoleCallCommand("exec", file_name)) return false;
    for (auto& b : bindings_) b->Load();
    return true;
}

bool Config_c::Save(const char* path) {
    for (auto& b : bindings_) b->Store();
    FsHandle file = fsOpen(path, 1);
    if (file == 0) return false;
    bool ok = true;
    // The longest line is a string binding: 6 + 63 for the name, 2 + 1023 for the text, 3 to close
    // and a terminator, 1098 bytes.
    char line[1200];
    // New bindings go to the head of the list, so walking backwards writes them in the order of
    // declaration.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        (*it)->Write(line, sizeof line);
        ok = fsPuts(line, file) != 0 && ok;
    }
    // The call stands before `&& ok` so that the file is closed even after a failed write.
    ok = fsClose(file) == 0 && ok;
    return ok;
}
