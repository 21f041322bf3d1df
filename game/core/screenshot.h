// Screen capture: TakeScreenShot saves the screen to a numbered BMP file
// under the personal folder's "screenshots", or starts recording it to a
// numbered AVI file under "videorecords"; a plain shot during a recording
// stops the recording instead. Names are "screen_YYMMDD_NNN.bmp" and
// "rolik_YYMMDD_NNN.avi" with the UTC date; the number follows the highest
// of today's files in the folder.
#pragma once

#include <cstdint>
#include <string>

// The game's key handler calls it on Print Screen (video = Ctrl held);
// wallpaper is never true.
void TakeScreenShot(bool video, bool wallpaper);

// "%02u%02u%02u" of the UTC date: year modulo 100, month, day.
std::string capture_date_text();
// The number of the next capture in `folder` (ending in a separator) for the
// files "*.<extension>": 0 with none; else 1 + the highest number among the
// names whose date part equals `date` (names without two "_" are skipped; a
// number part that is no integer counts as 0).
std::uint32_t next_capture_number(const std::string& folder, const char* extension, const std::string& date);
