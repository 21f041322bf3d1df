// fileadv::IImport: the base of importers, objects that import one kind of
// data and register under a type name in one process-wide list. The list
// only serves the check for duplicate names: nothing looks importers up.
#pragma once

#include "engine/zv/auto_list.h"

namespace fileadv {

class IImport : public zv::AutoListNodeOf<IImport> {
public:
    static constexpr unsigned kTypeNameUnits = 128;

    // Links the importer into the list; a name already listed (exact
    // comparison) logs "Importer "<name>" already exist", and both stay.
    explicit IImport(const char16_t* typeName);
    ~IImport() override = default;

    const char16_t* typeName() const { return typeName_; }

    virtual bool onImport(const void* data, unsigned size) = 0;

private:
    char16_t typeName_[kTypeNameUnits] = {};
};

}  // namespace fileadv
