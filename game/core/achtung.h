// DAchtung: the game code's error message. Bad data is reported with it and
// skipped; the caller goes on.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"

// Formats the text (printf rules, cut to 1,023 characters). A text equal to
// one of the last 16 distinct texts is dropped; any other runs the warning
// callbacks (unless they are already running), is logged at level 0 on
// "QXE" and becomes the newest remembered text. Data is always passed as an
// argument of "%s", never as the format.
void DAchtung(const char* format, ...) ULM_PRINTF(1, 2);

// The table of remembered texts, for tests.
recent_text_table_s& DAchtungRecentTexts();
