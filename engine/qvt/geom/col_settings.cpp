/*
 * Holds a table of surface records, three sets by three kinds, that starts from built-in values
 * and is overwritten from a CSV file. An init loads its set by the bare file name and then
 * registers the same loader for file changes, so the first load and later reloads take one path.
 * The getters hand out pointers into the table, so a reload shows through pointers taken earlier.
 * The table has no lock here.
 */
#include "engine/qvt/geom/col_settings.h"

#include "engine/qvt/kernel/data/warehouse.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Three rows of gravity, bump and default records.
constexpr ColSurface_t kColSettingsBuiltIn[3][3] = {
    {{0.9999f, 0.0001f, 0.1f, 0.1f}, {0.9999f, 0.9998f, 1.0f, 0.1f}, {0.9999f, 0.0001f, 0.1f, 0.1f}},
    {{0.3f, 0.0f, 1.0f, 1.0f}, {0.9999f, 0.9998f, 1.0f, 1.0f}, {0.9999f, 0.0001f, 0.1f, 0.1f}},
    {{0.3f, 0.0f, 1.0f, 1.0f}, {0.9999f, 0.9998f, 1.0f, 1.0f}, {0.8f, 0.3f, 0.5f, 1.0f}},
};

// The first index is the ColSettingsRow value. The second is 0 gravity, 1 bump, 2 default, which
// is not the ColSurface_ numbering; ColSettingsGetSurface translates. The getters work before any
// load because the table starts filled.
ColSurface_t g_colSurfaces[3][3] = {
    {kColSettingsBuiltIn[0][0], kColSettingsBuiltIn[0][1], kColSettingsBuiltIn[0][2]},
    {kColSettingsBuiltIn[1][0], kColSettingsBuiltIn[1][1], kColSettingsBuiltIn[1][2]},
    {kColSettingsBuiltIn[2][0], kColSettingsBuiltIn[2][1], kColSettingsBuiltIn[2][2]},
};

constexpr const char* kColSettingsFile = "colsettings.csv";
// Indexed by the ColSettingsRow value, so the order must follow that enum; the record names below
// must likewise follow the second index of the table.
constexpr const char* kColSettingsRowNames[3] = {"default", "colmesh", "land"};
constexpr const char* kColSettingsRecordNames[3] = {"Gravity", "Bump", "Default"};

// Degrees to the stored cosine: the product rounded to single precision,
// the cosine taken in double precision.
float ColSettingsCosine(float degrees) {
    const float radians = degrees * static_cast<float>(3.14159265358979323846 / 180.0);
    return static_cast<float>(std::cos(static_cast<double>(radians)));
}

void ColSettingsLoadRow(const char* path, ColSettingsRow row) {
    if (path == nullptr) return;
    const char* name = path;
    // Both slash styles end a folder, so "media/colsettings.csv" leaves "colsettings.csv". The
    // comparison after it is case-sensitive.
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (std::strcmp(name, kColSettingsFile) != 0) return;
    Warehouse_c table;
    // The table is opened by the bare name, so the folder in a changed path plays no part in which
    // file is read.
    if (!table.Open(name, Warehouse_c::kModeComma)) {
        table.Close();
        return;
    }
    const auto r = static_cast<std::size_t>(row);
    if (!table.FindRow(kColSettingsRowNames[r])) {
        Warning("Invalid file colsettings.csv - Update your media.");
        table.Close();
        return;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        ColSurface_t& s = g_colSurfaces[r][k];
        // A column name joins record and suffix, as in "Gravity_CosInner". Despite the suffix, the
        // angle cells hold degrees: 60 is stored as about 0.5.
        const struct {
            const char* suffix;
            float* field;
            bool angle;
        } columns[4] = {{"CosInner", &s.cosInner, true},
                        {"CosOuter", &s.cosOuter, true},
                        {"FrictionHr", &s.frictionHr, false},
                        {"FrictionVr", &s.frictionVr, false}};
        for (const auto& c : columns) {
            char column[32];
            std::snprintf(column, sizeof column, "%s_%s", kColSettingsRecordNames[k], c.suffix);
            float value = 0.0f;
            // A cell that cannot be read keeps the value of the last successful load, which need
            // not be the built-in one.
            if (table.GetFloat(column, value)) *c.field = c.angle ? ColSettingsCosine(value) : value;
        }
    }
    table.Close();
}

}  // namespace

void ColSettingsDefault_Load(const char* path) { ColSettingsLoadRow(path, ColSettingsRow::Default); }
void ColSettingsMesh_Load(const char* path) { ColSettingsLoadRow(path, ColSettingsRow::ColMesh); }
void ColSettingsLand_Load(const char* path) { ColSettingsLoadRow(path, ColSettingsRow::Land); }

void ColSettingsDefault_Init() {
    ColSettingsDefault_Load(kColSettingsFile);
    FileChangedCallbacks().Add(&ColSettingsDefault_Load);
}

void ColSettingsMesh_Init() {
    ColSettingsMesh_Load(kColSettingsFile);
    FileChangedCallbacks().Add(&ColSettingsMesh_Load);
}

void ColSettingsLand_Init() {
    ColSettingsLand_Load(kColSettingsFile);
    FileChangedCallbacks().Add(&ColSettingsLand_Load);
}

// Removal goes by function address, so it must name the same loader that the init added.
void ColSettingsDefault_Shutdown() { FileChangedCallbacks().Remove(&ColSettingsDefault_Load); }
void ColSettingsMesh_Shutdown() { FileChangedCallbacks().Remove(&ColSettingsMesh_Load); }
void ColSettingsLand_Shutdown() { FileChangedCallbacks().Remove(&ColSettingsLand_Load); }

const ColSurface_t* ColSettingsGetSurface(ColSettingsRow row, std::int32_t kind) {
    // Unknown kinds fall through to the default record, so the result is not null for a valid row.
    const std::size_t k = kind == ColSurface_Gravity ? 0 : kind == ColSurface_Bump ? 1 : 2;
    return &g_colSurfaces[static_cast<std::size_t>(row)][k];
}

const ColSurface_t* ColSettingsLand_GetSurface(std::int32_t kind) {
    return ColSettingsGetSurface(ColSettingsRow::Land, kind);
}

void ColSettingsResetDefaults() {
    // Values are copied into place, so pointers handed out earlier stay valid and see the built-in
    // values.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 3; ++k) g_colSurfaces[r][k] = kColSettingsBuiltIn[r][k];
}
