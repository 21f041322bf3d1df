/*
 * Runs a table of cases through dikFromSdlScancode, covering letters, digits, function keys,
 * keypad keys and numbers that must answer 0.
 */
#include "platform/dinput/dik.h"
#include "platform/window_sdl/sdl_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(SdlScancodes, MapPhysicalKeysToScanCodes) {
    // SDL_NUM_SCANCODES lies one past the last scancode and -1 one before the first, so both ends
    // of the range are tried.
    struct Case { int sdl; unsigned dik; } cases[] = {
        {SDL_SCANCODE_A, DIK_A},           {SDL_SCANCODE_Z, DIK_Z},          {SDL_SCANCODE_1, DIK_1},
        {SDL_SCANCODE_0, DIK_0},           {SDL_SCANCODE_GRAVE, DIK_GRAVE},  {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
        {SDL_SCANCODE_RALT, DIK_RMENU},    {SDL_SCANCODE_F10, DIK_F10},      {SDL_SCANCODE_F11, DIK_F11},
        {SDL_SCANCODE_LEFT, DIK_LEFT},     {SDL_SCANCODE_KP_0, DIK_NUMPAD0}, {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_NUM_SCANCODES, 0},            {-1, 0},
    };
    for (auto c : cases) EXPECT_EQ(dikFromSdlScancode(c.sdl), c.dik) << c.sdl;
}

}  // namespace
