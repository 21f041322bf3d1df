// Hooks the game's window-message handler calls, which the core installs:
// the handler sits above the core, so the core leaves its functions here.
// Plain integer types stand in for the message parameters, so no window
// header is needed to read them.
#pragma once

#include <cstdint>

// The user messages 1983..1987; the answer goes back to the sender.
using user_message_hook_fn = std::intptr_t (*)(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
extern user_message_hook_fn g_user_message_hook;
// Asked when Windows wants the cursor (WM_SETCURSOR); answers 1 when it set it.
using set_cursor_hook_fn = int (*)();
extern set_cursor_hook_fn g_set_cursor_hook;
// The message loop's discard-pending request: drop every queued message.
using discard_messages_fn = void (*)();
extern discard_messages_fn g_discard_pending_messages;

constexpr std::uint32_t kCoreUserMessage = 1987;
