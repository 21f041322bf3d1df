// Whether a conversation is on screen, as the rule side asks before it
// opens another one: beside the game UI's port, read from its state.
#pragma once

// False without a game UI, and while a dialog answer that waited for the
// end of its conversation runs (the game UI's state flag
// kStateDeferredChatAnswer: that answer may begin a new conversation);
// otherwise whether the form "chat" is open.
bool is_chat_on_screen();
