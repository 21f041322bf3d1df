// Configuration variables: bindings of variables of the software (a float, an
// int, a bool, a char buffer or a wide path) to named console cells.
//
// A Config_c holds a list of bindings. Loading a configuration file runs it as
// a console script, whose setf / sets / setp lines set the cells, and then
// copies the cells into the bound variables; saving writes one console line
// per binding ("setf ~name 1.000000", "sets ~name \"text\"", ...), each ended
// by CR LF. Several containers share the console's cells: a name declared by
// two containers is one cell, and the later declaration resets it to its own
// default.
#pragma once

#include "engine/servlib/text/fixed_string.h"

#include <cstdint>
#include <list>
#include <memory>

struct ConsoleVariable_s;

class ConfigVariable_c {
public:
    // Keeps the cell's name, so that a binding still writes its line once the
    // console has shut down and freed its cells (a settings file saved at
    // shutdown, after the console module).
    explicit ConfigVariable_c(ConsoleVariable_s* cell);
    virtual ~ConfigVariable_c() = default;

    ConfigVariable_c(const ConfigVariable_c&) = delete;
    ConfigVariable_c& operator=(const ConfigVariable_c&) = delete;

    // Cell → bound variable.
    virtual void Load() = 0;
    // Bound variable → cell.
    virtual void Store() = 0;
    // Formats the binding's console line (CR LF included) into `line`.
    virtual void Write(char* line, std::size_t size) = 0;

    // The cell, or null once the console has freed it.
    ConsoleVariable_s* GetCell() const;
    const char* GetName() const { return name_; }

protected:
    ConsoleVariable_s* cell_;  // owned by the console
    std::uint32_t generation_;
    char name_[64];
};

class ConfigVariableFloat_c : public ConfigVariable_c {
public:
    ConfigVariableFloat_c(ConsoleVariable_s* cell, float* value) : ConfigVariable_c(cell), value_(value) {}
    void Load() override;
    void Store() override;
    void Write(char* line, std::size_t size) override;

private:
    float* value_;
};

class ConfigVariableInteger_c : public ConfigVariable_c {
public:
    ConfigVariableInteger_c(ConsoleVariable_s* cell, std::int32_t* value) : ConfigVariable_c(cell), value_(value) {}
    void Load() override;
    void Store() override;
    void Write(char* line, std::size_t size) override;

private:
    std::int32_t* value_;
};

class ConfigVariableBoolean_c : public ConfigVariable_c {
public:
    ConfigVariableBoolean_c(ConsoleVariable_s* cell, bool* value) : ConfigVariable_c(cell), value_(value) {}
    void Load() override;
    void Store() override;
    void Write(char* line, std::size_t size) override;

private:
    bool* value_;
};

class ConfigVariableString_c : public ConfigVariable_c {
public:
    ConfigVariableString_c(ConsoleVariable_s* cell, char* buffer, std::uint32_t size)
        : ConfigVariable_c(cell), buffer_(buffer), size_(size) {}
    void Load() override;
    void Store() override;
    void Write(char* line, std::size_t size) override;

private:
    char* buffer_;
    std::uint32_t size_;
};

class ConfigVariablePath : public ConfigVariable_c {
public:
    ConfigVariablePath(ConsoleVariable_s* cell, zv::FixedString<260>* value) : ConfigVariable_c(cell), value_(value) {}
    void Load() override;
    void Store() override;
    void Write(char* line, std::size_t size) override;

private:
    zv::FixedString<260>* value_;
};

class Config_c {
public:
    Config_c() = default;
    virtual ~Config_c();

    Config_c(const Config_c&) = delete;
    Config_c& operator=(const Config_c&) = delete;

    // Each declaration creates the cell when absent (or reuses it), binds
    // the variable, sets it to the default and stores the default into the
    // cell. A name whose cell is of another kind is refused (false), as the
    // binding would misread the cell.
    bool AddFloat(const char* name, float* value, float default_value);
    bool AddInteger(const char* name, std::int32_t* value, std::int32_t default_value);
    bool AddBoolean(const char* name, bool* value, bool default_value);
    bool AddString(const char* name, char* buffer, std::uint32_t size, const char* default_value);
    bool AddPath(const char* name, zv::FixedString<260>* value, const char16_t* default_value);

    // Runs the file (a console script of the virtual file system) and copies
    // the cells into the bound variables. False when the file is not there.
    bool Load(const char* file_name);
    // Writes every binding, oldest first, to the file at `path` on disk.
    bool Save(const char* path);
    // Deletes every binding; the cells stay with the console.
    void Clear();

private:
    // Binds a plain value: the cell, the binding at the head, the default.
    template <class Binding, class T>
    bool Bind(const char* name, std::int32_t kind, T* value, T default_value);

    // Newest first.
    std::list<std::unique_ptr<ConfigVariable_c>> bindings_;
};
