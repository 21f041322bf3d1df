// Feeds arbitrary bytes to the table reader in both text forms (the first
// byte picks the form and the separators) and walks every row with the getters.
#include "engine/qvt/kernel/data/warehouse.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::uint8_t choice = data[0];
    const char* name = (choice & 1) ? "table.csv" : "table.txt";
    const char* separators = (choice & 2) ? ";" : nullptr;
    const char* client = (choice & 4) ? "a b c" : nullptr;
    Warehouse_c table((choice & 8) != 0);
    if (!table.OpenMemory(name, data + 1, static_cast<std::uint32_t>(size - 1), 0, client, separators))
        return 0;
    char key[32];
    std::uint32_t rows = 0;
    while (table.ReadRow(key, sizeof key) && ++rows < 4096) {
        for (const std::string& column : table.GetHeader()) {
            char cell[16];
            std::int32_t l;
            double d;
            std::uint32_t u;
            int a, b;
            table.GetCell(column.c_str(), cell, sizeof cell);
            table.GetLong(column.c_str(), l);
            table.GetDouble(column.c_str(), d);
            table.GetUInt(column.c_str(), u);
            table.GetPair(column.c_str(), a, b);
        }
    }
    table.FindRow(key);
    return 0;
}
