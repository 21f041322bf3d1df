// The two reserve positions of the hero's army (army slots 6 and 7) as the
// hero window and the reserve screen show them: "reserve_unit_<n>" (a gt
// button whose overlay shows the unit), "reserve_unit_poloska_<n>" (the
// strip under a filled position) and "ruc_<n>" (the count text, through the
// "reserve_count_" tag). Both forms refresh, highlight and click them alike;
// the moves themselves are the army panel's ("hub_6", "hub_7").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class game_form_c;
class logic_unit_c;

namespace reserve_slots {

// Positions 1 and 2 only: the army slot of the position's digit (6 or 7),
// else 0.
std::int32_t army_slot_of(char digit);
// The count of the hero's army slot, 0 without a hero.
std::int32_t slot_count(std::int32_t army_slot);
// "reserve_count_<d>" (the reserve screen and the hero window): the count
// of army slot d + 5 when at least 1, else empty; false for any other tag.
bool count_text(const std::u16string& tag, std::u16string& text);
// Shows and queues "ruc_<n>", shows the strip and the unit picture of a
// filled position (or hides the strip and clears the picture), enables the
// buttons; then the selection is 0 and the form's queued controls refresh.
// A missing control (or a button of another kind) is skipped.
void refresh(game_form_c& form, std::int32_t& selected);
// The selection highlight of a frame: the selected button's normal picture
// takes its mouse-over texture; without a selection both take their
// disabled texture. A reserve control that is no gt button is fatal; a
// missing one too when missing_fatal.
void highlight(game_form_c& form, std::int32_t selected, bool missing_fatal);
// A click (event 10 or 14) on "reserve_unit_<d>": a filled position
// becomes the selection; the army panel gets event 6 on "hub_<d + 5>"
// either way. False for another digit (nothing forwarded).
bool click(const char* control, std::int32_t& selected,
           const std::function<bool(std::int32_t event, const char* name)>& forward);
// The army tag pictures the map screen and the hero window share, of the
// hero's army: "hero_unit_<n>" the unit of slot n, "hero_unit_poloska_<n>"
// its strip ("greypixel.png"), "reserve_unit_<d>" the unit of slot d + 5 and
// "hero_umorale_<n>" the small morale picture of cache slot n - 1; empty for
// an empty slot, a bad number or no hero. False for any other tag.
bool army_tag_picture(const char* tag, logic_unit_c* hero, std::string& picture);
// A right press on "reserve_unit_<d>": event 8 on "hub_<d + 5>".
bool right_press(const char* control, const std::function<bool(std::int32_t event, const char* name)>& forward);

}  // namespace reserve_slots
