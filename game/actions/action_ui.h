// The game UI as the actions see it: most actions do nothing while no game
// UI exists (in the front end, during start-up and in headless runs).
#pragma once

class game_ui_port_c;

// The installed game UI while it exists, else null.
game_ui_port_c* action_game_ui();
