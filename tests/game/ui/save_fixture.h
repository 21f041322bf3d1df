// Saves the save and load screen's tests write through the save manager
// into the personal folder: this campaign's, at a stamp, whose data is junk
// (they never load).
#pragma once

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/settings.h"
#include "game/session/save_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace uitest {

// version -1: none; more adds items to the "info" record.
inline void write_test_save(std::int64_t stamp, std::int32_t version = 303, bool quick = false,
                            bool automatic = false,
                            const std::function<void(servlib::storage_folder_c&)>& more = {}) {
    save_entry_c entry(stamp, false, quick, automatic);
    servlib::storage_folder_c info("saveinfo");
    info.add(new servlib::storage_str_c("session", servlib::storage_name_t(app_campaign_text().c_str())));
    if (version >= 0) info.add(new servlib::storage_int_c("version", version));
    if (more) more(info);
    servlib::stream_output_memory_c<4096> bytes;
    ASSERT_TRUE(info.save(bytes, 0));
    const char data[16] = "not a save tree";
    const std::uint8_t crc[4] = {};
    ASSERT_TRUE(entry.write(sizeof data, data, sizeof crc, crc, bytes.size(), bytes.data()));
}

}  // namespace uitest
