/*
 * Stores an importer's type name and logs an error when another listed importer has the same one.
 */
#include "engine/fileadv/import.h"

#include <string>

#include "engine/fileadv/log.h"

namespace fileadv {

IImport::IImport(const char16_t* typeName) {
    unsigned n = 0;
    for (; typeName && typeName[n] && n + 1 < kTypeNameUnits; ++n) typeName_[n] = typeName[n];
    typeName_[n] = 0;
    bool duplicate = false;
    // Names are compared after the cut to 127 units, so longer names that differ only beyond that
    // count as duplicates.
    forEach([&](IImport* other) {
        if (other != this && std::u16string_view(other->typeName_) == std::u16string_view(typeName_))
            duplicate = true;
    });
    if (duplicate) {
        const std::u16string text = u"Importer \"" + std::u16string(typeName_) + u"\" already exist";
        logMessage(zv::LOG_ERROR, ZV_WFILE, __LINE__, u"fileadv::IImport::IImport", text.c_str());
    }
}

}  // namespace fileadv
