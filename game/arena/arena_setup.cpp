/*
 * Builds the starting position of a battle: obstacles and pawns first, then the armies, then
 * boxes, and last a logic event sent to the server. The armies come from a parsed text line or,
 * when that is empty, from a random test line-up. Cells taken by scattered objects are collected
 * in one list that the later steps consult, so the order of the steps decides who gets a cell. The
 * weighted draws share one random state, which is set for the length of the set-up and cleared on
 * every exit. Atoms belong to the set-up until the location accepts them.
 */
#include "game/arena/arena_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace {

// Points at the caller's state and does not copy it, so each draw advances the seed held in the
// battle data.
std::uint32_t* g_setup_random = nullptr;

// A decimal number at the start of the text; 0 when there is none.
std::int32_t setup_number(const std::string& text) {
    const char* p = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p) return 0;
    // long can be wider than 32 bits, so the value is clamped before the cast. Text after the
    // digits is ignored: "12abc" gives 12.
    return static_cast<std::int32_t>(std::clamp<long>(value, -0x7FFFFFFFL - 1, 0x7FFFFFFFL));
}

// Empty pieces are kept, so positions stay fixed: "a//b" gives "a", "" and "b", and an empty line
// gives one empty token.
std::vector<std::string> setup_split(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = line.find('/', start);
        out.push_back(line.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Lays the weights end to end and takes the entry whose span holds r. With weights 3, 1 and 6 the
// total is 10, and r = 3 falls in the second span, 3 up to 4. That entry is removed and the total
// drops to 9, so the next draw is spread over what is left.
bool setup_draw(weighted_list_s& group, std::string& name, std::string* parameter) {
    if (g_setup_random == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (group.names.empty() || group.total <= 0) return false;
    const std::int64_t r = servlib::rand_below(g_setup_random, static_cast<std::uint64_t>(group.total));
    std::int64_t before = 0;
    for (std::size_t i = 0; i < group.names.size(); ++i) {
        const std::int64_t weight = weighted_entry_weight(group.names[i].c_str());
        const std::int64_t after = before + weight;
        // An entry of weight 0 has an empty span and cannot be drawn.
        if (before <= r && r < after) {
            // The texts are copied out before the entry is erased. The value and parameter lists
            // may be shorter than the names; a missing text becomes an empty string and the draw
            // still counts as a success.
            name = i < group.values.size() ? group.values[i] : std::string();
            if (parameter != nullptr) *parameter = i < group.params.size() ? group.params[i] : std::string();
            // All three lists lose the same index, or the later names would pair with the wrong
            // values.
            group.names.erase(group.names.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < group.values.size()) group.values.erase(group.values.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < group.params.size()) group.params.erase(group.params.begin() + static_cast<std::ptrdiff_t>(i));
            group.total = static_cast<std::int32_t>(group.total - weight);
            return true;
        }
        before = after;
    }
    return false;
}

// Callers keep the command on their stack and some read its result as soon as this returns.
// Without a server module the command runs directly.
void setup_execute(cmd_server_c& command) {
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
}

// The arena's atom for the definition: created with the next uid, or null.
atom_c* setup_create(game_location_arena_c& arena, const std::string& name) {
    // The definition is looked up first, so an unknown name uses up no uid.
    servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(name.c_str()) : nullptr;
    if (definition == nullptr) return nullptr;
    return atom_c::create(&arena, arena.new_uid(), servlib::str_c(name.c_str()), definition, nullptr, nullptr,
                          nullptr);
}

}  // namespace

// Two passes are needed because a side's row depends on all its slots, including those later in
// the line. For "@hero/1/knight/10/@enemy/7/orc/5" the first pass finds slot 7 above 5 and marks
// the enemy as large; the second gives the knight side 1, row 0 and the orc side 4, row 4.
army_line_s parse_army_line(const std::string& line) {
    army_line_s out;
    if (line.empty()) return out;
    const std::vector<std::string> tokens = setup_split(line);
    // First pass: which sides are large ("@tdf" ends the side selection).
    bool large[2] = {false, false};
    // Stacks before any marker count as the hero's; the second pass starts with side 1 for the
    // same reason.
    int selected = 0;  // 0 hero, 1 enemy, -1 none
    for (std::size_t i = 0; i < tokens.size();) {
        const std::string& t = tokens[i];
        if (t == "@hero") {
            selected = 0;
            ++i;
        } else if (t == "@enemy") {
            selected = 1;
            ++i;
        } else if (t == "@tdf") {
            out.tdf = true;
            selected = -1;
            ++i;
        } else {
            // Just the first token of a stack, its slot, is tested. Both passes step over whole
            // stacks of three tokens and so stay in line with each other.
            if (selected >= 0 && setup_number(t) > 5) large[selected] = true;
            i += 3;
        }
    }
    // Second pass: the stacks with their sides and rows.
    std::uint32_t side = 1;
    std::int32_t row = large[0] ? 1 : 0;
    std::int32_t group = 0;
    for (std::size_t i = 0; i < tokens.size();) {
        const std::string& t = tokens[i];
        if (t == "@hero") {
            side = 1;
            row = large[0] ? 1 : 0;
            // The group goes up at each marker, even one that repeats the side, so setup_battle
            // loads the starting row again there.
            ++group;
            ++i;
        } else if (t == "@enemy") {
            side = 4;
            row = large[1] ? 4 : 3;
            ++group;
            ++i;
        } else if (t == "@tdf") {
            // The flag was taken in the first pass. Here the side, row and group stay as they
            // were, so stacks after the marker still belong to the side named last.
            ++i;
        } else {
            if (i + 2 >= tokens.size()) break;  // cut short: nothing read past the line
            army_stack_s stack;
            stack.side = side;
            stack.row = row;
            stack.slot = setup_number(t);
            stack.name = tokens[i + 1];
            stack.count = setup_number(tokens[i + 2]);
            stack.group = group;
            out.stacks.push_back(std::move(stack));
            i += 3;
        }
    }
    return out;
}

std::uint32_t* setup_random_state() { return g_setup_random; }

// Scopes must not be nested: the destructor sets null and does not restore an earlier state.
setup_random_scope_c::setup_random_scope_c(std::uint32_t* state) { g_setup_random = state; }
setup_random_scope_c::~setup_random_scope_c() { g_setup_random = nullptr; }

bool draw_weighted(weighted_list_s& group, std::string& name) { return setup_draw(group, name, nullptr); }

bool draw_weighted3(weighted_list_s& group, std::string& name, std::string& parameter) {
    return setup_draw(group, name, &parameter);
}

namespace {

// Places one chess piece of a side on the cell; false when the location
// refused the atom (the set-up ends then).
enum class setup_result_e { placed, skipped, refused };

// The result tells the caller who owns the atom. After "refused" the location never took it and
// the caller still has to delete it; after "placed" or "skipped" the caller must let go of it,
// since the location has taken it or already removed it.
setup_result_e setup_place_piece(game_location_arena_c& arena, location_arena_data_c* data, const std::string& name,
                                 chesscell_c* cell, std::int32_t count, std::int8_t slot, std::uint32_t side,
                                 atom_c* atom) {
    atom->flags |= ATOM_ON_BOARD;
    auto* piece = dynamic_cast<atom_chesspiece_c*>(atom);
    auto* client = dynamic_cast<client_chesspiece_c*>(atom->client());
    // Both the atom and its client must be of the chess piece classes; callers check the atom's
    // kind beforehand.
    if (piece == nullptr || client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    const float scale = atom->get_main_float("spawnscale", 1.0f);
    auto block = std::make_unique<arena_actor_logic_params_s>(client);
    const servlib::storage_folder_c* definition = atom->definition();
    const servlib::storage_folder_c* params =
        definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    block->load(12, params, count, slot, true, name.c_str());
    client->owned_params = std::move(block);
    // owned_params keeps the block alive and logic_params is a plain pointer into it, so the two
    // must be changed together.
    client->logic_params = client->owned_params.get();
    // The count is read back from the loaded block, not from the argument, so the client agrees
    // with its parameters.
    client->count = client->logic_params->count;
    client->army_slot = slot;
    client->block_name = servlib::str_c(name.c_str());
    const float angle = chesscell_c::direction_to_angle(static_cast<int>(cell->props & CELL_PROP_FACING_MASK));
    std::memcpy(client->position, cell->centre, sizeof client->position);
    client->scale = scale;
    client->angle = angle;
    float m[16];
    atom_c::compose_transform(m, cell->centre, scale, 0.0f, 0.0f, angle);
    atom->set_placement(scale, 0.0f, 0.0f, angle);
    if (!arena.insert_atom(atom, m)) return setup_result_e::refused;
    // Set after the insertion, so a refused piece does not mark the cell as taken.
    cell->atom = atom;
    auto* brain = new brain_arena_actor_idle_c(false);
    client->set_belligerent(side);
    cmd_server_addclient_c command(client, &arena, brain);
    setup_execute(command);
    // A result of 6 or more counts as a failure. The atom is already in the location by then, so
    // it is taken out through the location and not deleted here.
    if (command.result >= 6) {
        Warning("actor not added to server!");
        arena.remove_atom(atom, true);
        return setup_result_e::skipped;
    }
    atom->start(0);
    if (data != nullptr) {
        // The search keeps a client from being listed twice in units.
        if (std::find(data->units.begin(), data->units.end(), client) == data->units.end())
            data->units.push_back(client);
        data->add_to_side(client);
    }
    return setup_result_e::placed;
}


// The arena's group of a configuration table ("arenaobstacles" ...), or null.
const servlib::block_par_c* setup_group(const char16_t* table, const servlib::wstr_c& group) {
    // An empty group name means the arena has no such group, and callers then skip the whole step.
    if (group.length() == 0 || g_core == nullptr) return nullptr;
    const servlib::block_par_c* block = game_config().config_table().get_block(table);
    return block != nullptr ? block->get_block(group.c_str()) : nullptr;
}

// Fills the gap with the last element, which is quick but changes the order. A cell that is not in
// the list is ignored.
void setup_erase(std::vector<chesscell_c*>& cells, const chesscell_c* cell) {
    auto it = std::find(cells.begin(), cells.end(), cell);
    if (it == cells.end()) return;
    *it = cells.back();
    cells.pop_back();
}

bool setup_contains(const std::vector<chesscell_c*>& cells, const chesscell_c* cell) {
    return std::find(cells.begin(), cells.end(), cell) != cells.end();
}

float setup_facing(const chesscell_c& cell) {
    return chesscell_c::direction_to_angle(static_cast<int>(cell.props & CELL_PROP_FACING_MASK));
}

// Puts a new atom on the cell centre with its "spawnscale", the cell's
// facing and the board flag, and adds it to the location; null (nothing
// left behind) when that fails.
atom_c* setup_put(game_location_arena_c& arena, const std::string& name, const chesscell_c& cell) {
    std::unique_ptr<atom_c> atom(setup_create(arena, name));
    if (!atom) return nullptr;
    const float scale = atom->get_main_float("spawnscale", 1.0f);
    const float angle = setup_facing(cell);
    float m[16];
    atom_c::compose_transform(m, cell.centre, scale, 0.0f, 0.0f, angle);
    atom->set_placement(scale, 0.0f, 0.0f, angle);
    atom->flags |= ATOM_ON_BOARD;
    // If the insertion fails, the unique_ptr deletes the atom on return. After success the
    // location owns it and the pointer must be released, or it would be deleted twice.
    if (!arena.insert_atom(atom.get(), m)) return nullptr;
    return atom.release();
}

// Pawns (pawn bit 19) or boxes (bit 17): the group's draws on free cells,
// each with its logic unit made from the template named after the ",".
void setup_scatter(game_location_arena_c& arena, const servlib::block_par_c* block, std::int32_t count,
                   std::int32_t chance, std::uint32_t bit, bool box, std::vector<chesscell_c*>& occupied) {
    std::vector<chesscell_c*> candidates;
    // A candidate has the wanted bit, holds no atom and was not taken by an earlier step of this
    // set-up.
    for (const auto& c : arena.board->cells)
        if (!setup_contains(occupied, c.get()) && (c->props & bit) != 0 && c->atom == nullptr)
            candidates.push_back(c.get());
    if (candidates.empty()) return;
    weighted_list_s group;
    if (!read_weighted_list3(block, group)) return;
    // Each try can fill one cell at most, so 8 wanted with 5 candidates gives 5 tries. A try that
    // fails is not repeated, which makes count an upper limit.
    const std::int32_t tries = std::min<std::int32_t>(count, static_cast<std::int32_t>(candidates.size()));
    // Without a session there are no templates: pawns are then placed without a logic unit and
    // boxes are dropped.
    lu_storage_c* units = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    for (std::int32_t t = 0; t < tries && !candidates.empty(); ++t) {
        // The roll is 0 to 99, so a chance of 30 passes on 0 to 29 and a chance of 100 passes each
        // time.
        if (static_cast<std::int32_t>(servlib::rand_below(g_setup_random, 100)) >= chance) continue;
        std::string name, unit_template;
        // Drawn entries do not return, so a group of three entries yields three objects at most,
        // and an exhausted group ends the step.
        if (!draw_weighted3(group, name, unit_template)) return;
        // A name without a definition costs both the try and the entry, but leaves the cell free.
        if (name.empty() || g_core->find_atom_data(name.c_str()) == nullptr) continue;
        const std::uint32_t i = servlib::rand_below(g_setup_random, candidates.size());
        chesscell_c* cell = candidates[i];
        atom_c* atom = setup_put(arena, name, *cell);
        if (atom == nullptr) continue;
        auto* client = dynamic_cast<client_c*>(atom->client());
        logic_unit_c* model = units != nullptr ? units->find_by_name(unit_template.c_str()) : nullptr;
        logic_unit_c* unit =
            model != nullptr && client != nullptr
                ? units->create_dynamic_unit(*model, arena.get_name().c_str(), nullptr)
                : nullptr;
        if (unit != nullptr) {
            unit->attach_client(client);
            // A box must have a logic unit; a pawn goes on without one.
            unit->poll_qchange_traps();
        } else if (box) {
            Warning("box not added to server!");
            arena.remove_atom(atom, true);
            continue;
        }
        cmd_server_addclient_c command(client, &arena, nullptr);
        setup_execute(command);
        if (client == nullptr || command.result >= 6) {
            Warning(box ? "box not added to server!" : "pawn not added to server!");
            arena.remove_atom(atom, true);
            continue;
        }
        atom->start(0);
        cell->set_layer(0);
        // The cell is recorded for later steps and dropped from the candidates by moving the last
        // one into its place. That relies on i still being its index, so candidates must not
        // change between the pick and here.
        occupied.push_back(cell);
        candidates[i] = candidates.back();
        candidates.pop_back();
        arena.spawned_atoms.push_back(atom);
    }
}

// Obstacles (bit 18): each try draws a definition and looks for a candidate
// cell where every cell the atom's ground shape covers is an obstacle cell
// not yet taken (a shape that covers no centre takes its own cell).
void setup_obstacles(game_location_arena_c& arena, const servlib::block_par_c* block,
                     std::vector<chesscell_c*>& occupied) {
    std::vector<chesscell_c*> candidates;
    for (const auto& c : arena.board->cells)
        if ((c->props & CELL_PROP_OBSTACLE) != 0 && c->atom == nullptr) candidates.push_back(c.get());
    if (candidates.empty()) return;
    weighted_list_s group;
    if (!read_weighted_list(block, group)) return;
    for (std::int32_t t = 0; t < arena.obcount; ++t) {
        if (static_cast<std::int32_t>(servlib::rand_below(g_setup_random, 100)) >= arena.obchance) continue;
        std::string name;
        if (!draw_weighted(group, name)) return;
        // A copy, because a cell ruled out for this shape may still suit the next definition.
        std::vector<chesscell_c*> work = candidates;
        atom_c* atom = nullptr;
        bool placed = false;
        while (!work.empty()) {
            const std::uint32_t i = servlib::rand_below(g_setup_random, work.size());
            chesscell_c* cell = work[i];
            const float angle = setup_facing(*cell);
            // The atom is created once, on the first cell tried, and then moved from cell to cell,
            // so one try uses one uid.
            if (atom == nullptr) {
                atom = setup_put(arena, name, *cell);
                if (atom == nullptr) break;
            } else {
                atom->set_transform_parts(1 | 4, cell->centre, 1.0f, angle, 0.0f, 0.0f);
            }
            // The scale and angle must be in place before contains_point is asked, as the covered
            // cells depend on them.
            atom->update_transform(atom->get_main_float("spawnscale", 1.0f), angle);
            std::vector<chesscell_c*> covered;
            bool rejected = false;
            for (const auto& c : arena.board->cells) {
                if (!atom->contains_point(c->centre[0], c->centre[2])) continue;
                // One bad cell is enough: if the shape covers two obstacle cells and a third
                // without the obstacle bit, this position is rejected.
                if ((c->props & CELL_PROP_OBSTACLE) == 0 || setup_contains(occupied, c.get())) rejected = true;
                covered.push_back(c.get());
            }
            if (covered.empty()) covered.push_back(cell);
            if (rejected) {
                // Dropping the rejected cell makes the loop finite: it ends when a cell fits or
                // none is left.
                work[i] = work.back();
                work.pop_back();
                continue;
            }
            arena.spawned_atoms.push_back(atom);
            // Two bits of the atom's state, a value from 0 to 3, become the layer of every cell it
            // covers.
            const std::uint32_t level = (atom->state_flags >> ATOM_STATE_APASS_SHIFT) & 3u;
            for (chesscell_c* c : covered) {
                c->set_layer(level);
                occupied.push_back(c);
                // Taken cells leave the candidates, so a later shape that covers no centre can
                // fall back on its own cell without a check.
                setup_erase(candidates, c);
            }
            placed = true;
            break;
        }
        // No cell fitted, but the atom has been in the location since its first try, so it is
        // removed by a server command and not deleted here.
        if (!placed && atom != nullptr) {
            cmd_server_delatom_c command(&arena, atom);
            setup_execute(command);
        }
    }
}
}  // namespace

void game_location_arena_c::setup_battle(const char* army_line) {
    location_arena_data_c* data = battle_data();
    // Cleared on every way out.
    setup_random_scope_c random(data != nullptr ? &data->seed2 : nullptr);
    // Collects the side and slot of each stack in the line that does not reach the board, whatever
    // the reason; the battle goes on without it.
    unplaced_slots.clear();
    // The arena's flag gives the default. "@tdf" in the line can switch it on but nothing in the
    // line switches it off.
    std::uint8_t tdf = (flags & ARENA_TDF_DEFAULT) != 0 ? 1 : 0;
    if (data != nullptr) data->pet = nullptr;
    if (data != nullptr) {
        logic_unit_c* enemy = nullptr;
        logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
        lu_storage_c* all = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
        if (hero != nullptr && hero->client() != nullptr && hero->client()->atom != nullptr)
            lu_array_find_by_fhuid(all, hero->client()->atom->uid(), enemy);
        // Also called with null, so a unit left from an earlier battle is replaced when none is
        // found.
        data->set_enemy_unit(enemy);
    }
    spawned_atoms.clear();
    std::vector<chesscell_c*> occupied;
    if (obcount > 0)
        if (const servlib::block_par_c* block = setup_group(u"arenaobstacles", obgroup))
            setup_obstacles(*this, block, occupied);
    if (pacount > 0)
        if (const servlib::block_par_c* block = setup_group(u"arenapawns", pagroup))
            setup_scatter(*this, block, pacount, pachance, CELL_PROP_PAWN, false, occupied);

    const std::string line = army_line != nullptr ? army_line : "";
    if (!line.empty()) {
        const army_line_s parsed = parse_army_line(line);
        if (parsed.tdf) tdf = 1;
        // A side's row moves once (0 to 1, 3 to 4) and stays moved until
        // the next side marker.
        std::int32_t row = 0;
        // Parsed groups start at 0, so -1 makes the first stack load its row.
        std::int32_t group = -1;
        for (const army_stack_s& stack : parsed.stacks) {
            if (stack.group != group) {
                group = stack.group;
                row = stack.row;
            }
            const char* name = stack.name.c_str();
            if (stack.name.empty() || g_core == nullptr || g_core->find_atom_data(name) == nullptr) {
                DAchtung("atom data for atom <%s> not found", name);
                Warning("atom %s not added to arena", name);
                unplaced_slots.emplace_back(stack.side, stack.slot);
                continue;
            }
            // The unique_ptr deletes the atom on each early continue below, until the location has
            // taken it.
            std::unique_ptr<atom_c> atom(setup_create(*this, stack.name));
            if (!atom) {
                Warning("atom %s not added to arena", name);
                unplaced_slots.emplace_back(stack.side, stack.slot);
                continue;
            }
            if (atom->kind() != CELL_ATOM_CHESSPIECE) {
                DAchtung("atom is not a chesspiece: %s", name);
                unplaced_slots.emplace_back(stack.side, stack.slot);
                continue;  // deleted once, here
            }
            // Slots count from 1 and the table from 0, so slot 10 reads column 9. A slot or row
            // outside the table, or a negative id in it, means there is no cell.
            const auto cell_at = [this, &stack](std::int32_t row) -> chesscell_c* {
                if (stack.slot < 1 || stack.slot > 10 || row < 0 || row > 5) return nullptr;
                const std::int32_t id = board->placement[static_cast<std::size_t>(row)][static_cast<std::size_t>(stack.slot - 1)];
                return id >= 0 ? board->get_cell_by_id(id) : nullptr;
            };
            chesscell_c* cell = cell_at(row);
            // Changes the row shared by the group, not just this stack's. If slot 4 has no cell in
            // row 3, row 4 is tried, and the next stack of the group starts from row 4 as well.
            if (cell == nullptr && (row == 0 || row == 3)) {
                ++row;
                cell = cell_at(row);
            }
            if (cell == nullptr) {
                DAchtung("slot %i not found for chesspiece %s", static_cast<int>(stack.slot), name);
                unplaced_slots.emplace_back(stack.side, stack.slot);
                continue;
            }
            if (cell->atom != nullptr) {
                DAchtung("slot %i already full! Check layers!", static_cast<int>(stack.slot));
                unplaced_slots.emplace_back(stack.side, stack.slot);
                continue;
            }
            // A cell was found, so the slot lies between 1 and 10 and fits the narrow type.
            const auto slot = static_cast<std::int8_t>(stack.slot);
            const setup_result_e result =
                setup_place_piece(*this, data, stack.name, cell, stack.count, slot, stack.side, atom.get());
            // Leaves the whole function: no boxes are placed, tdf is not stored and the final
            // event is not sent. The unique_ptr still deletes the atom.
            if (result == setup_result_e::refused) return;  // the location refused it: the set-up ends
            atom.release();  // the location owns it now (or removed it)
            if (result == setup_result_e::skipped) unplaced_slots.emplace_back(stack.side, stack.slot);
        }
    } else {
        // The test line-up: ten free cells of layer 0 (as many as there are).
        std::vector<void*> all;
        for (const auto& c : board->cells) all.push_back(c.get());
        std::vector<chesscell_c*> chosen;
        std::size_t free_cells = 0;
        // Free cells are counted first so that the loop below never waits for more cells than
        // exist.
        for (const auto& c : board->cells) free_cells += c->layer() == 0 && c->atom == nullptr ? 1 : 0;
        const std::size_t want = std::min<std::size_t>(10, free_cells);
        while (chosen.size() < want) {
            auto* c = static_cast<chesscell_c*>(pick_random_element(all));
            if (c == nullptr) break;
            // A pick may hit a cell that is taken or already chosen; it is then ignored and
            // another is drawn.
            if (c->layer() == 0 && c->atom == nullptr && std::find(chosen.begin(), chosen.end(), c) == chosen.end())
                chosen.push_back(c);
        }
        const servlib::block_par_c* actors =
            g_core != nullptr ? game_config().config_table().get_block(u"actors") : nullptr;
        std::vector<std::string> names;
        if (actors != nullptr)
            for (std::uint32_t i = 0; i < actors->par_count(); ++i)
                if (const servlib::bp_str_t* n = actors->get_par_name(i)) {
                    std::string narrow;
                    // The names are wide text; characters outside ASCII become "?".
                    for (std::uint32_t k = 0; k < n->length(); ++k)
                        narrow.push_back(n->c_str()[k] < 0x80 ? static_cast<char>(n->c_str()[k]) : '?');
                    names.push_back(narrow);
                }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            // The names are reused in turn: with three names, the fourth piece takes the first
            // again.
            const std::string name = names.empty() ? std::string("peasant") : names[i % names.size()];
            const servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(name.c_str()) : nullptr;
            const servlib::storage_folder_c* main = definition != nullptr ? definition->find_folder("main") : nullptr;
            const servlib::storage_item_base_c* cls = main != nullptr ? main->find_item("class") : nullptr;
            // The class is read from the definition, so other atoms are passed over before
            // anything is created.
            if (cls == nullptr || std::string(cls->get_str().c_str()) != "chesspiece") continue;
            std::unique_ptr<atom_c> atom(setup_create(*this, name));
            if (!atom || atom->kind() != CELL_ATOM_CHESSPIECE) continue;
            // Gives 1 to 20 from the core's random state, not the set-up's, so the battle seed is
            // not advanced.
            const auto count = static_cast<std::int32_t>(1 + servlib::rand_below(&g_core->random_state, 20));
            // The first five cells go to side 1 and the rest to side 4. Slot -1 marks a piece that
            // came from no army slot.
            const setup_result_e result =
                setup_place_piece(*this, data, name, chosen[i], count, -1, i < 5 ? 1u : 4u, atom.get());
            // Unlike in the army line, a refusal here loses one piece and the line-up goes on.
            if (result == setup_result_e::refused) continue;
            atom.release();
        }
    }

    game_ui_port_c* ui = arena_game_ui();
    // Boxes come after the armies, so they can use just the cells still empty. With a UI present
    // they also need a "wins" value that is not negative.
    if (bxcount > 0 && (ui == nullptr || ui->stat_get("wins") >= 0))
        if (const servlib::block_par_c* block = setup_group(u"arenaboxes", bxgroup))
            setup_scatter(*this, block, bxcount, bxchance, CELL_PROP_BOX, true, occupied);

    data = battle_data();
    if (data != nullptr) data->tdf = tdf;
    // Sent last, when the pieces are placed and tdf is stored.
    cmd_server_logic_event_c start(3, this);
    setup_execute(start);
}
