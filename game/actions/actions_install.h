// Start-up of the logic actions: fills the rows of the scenario's action
// table whose classes live here and installs the Action Lua set. The
// session's install calls it once, before any action list is loaded.
#pragma once

void actions_install();
