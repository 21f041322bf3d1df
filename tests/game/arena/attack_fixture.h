// Attack test kinds and folders: a probe kind whose answers the test sets
// (instant, selection check, cursor, cells it offers with its mode, acting)
// and that records what it was asked, and attack folders written key by key.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"

namespace attacktest {

class probe_attack_c final : public aa_attack_c {
public:
    probe_attack_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder,
                   const char* type = "moveattack")
        : aa_attack_c(type, owner_in, folder, true) {}

    bool is_instant() const override { return instant; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override {
        ++checked;
        return accepts;
    }
    // Offers its cells (recording itself on them, as kinds do) and scribbles
    // on every cell's path value, as a path search would.
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        ++calculated;
        if (clears_path_marks && query.arena != nullptr) query.arena->board->clear_path_marks();
        seen_enemy_adjacent = query.enemy_adjacent;
        seen_owner_cell = query.owner_cell;
        if (query.arena != nullptr)
            for (const auto& c : query.arena->board->cells) c->path_distance = path_mark;
        for (int id : cells) {
            chesscell_c* c = query.arena->board->get_cell_by_id(id);
            if (c == nullptr) continue;
            c->cell_attack = this;
            query.available->push_back(c);
        }
        if (query.last != nullptr)
            for (int id : last_cells)
                if (chesscell_c* c = query.arena->board->get_cell_by_id(id)) query.last->push_back(c);
        return mode;
    }
    bool v_execute(const attack_execute_params_s& params) override {
        ++executed;
        last_params = params;
        if (acts_only_for_own_cells)
            return params.selection.count > 0 && params.selection.cells[0] != nullptr &&
                   params.selection.cells[0]->cell_attack == this;
        return acts;
    }
    bool get_cursor(std::string& cursor, game_location_arena_c*, const attack_selection_s&) override {
        if (cursor_name.empty()) return answers_empty_cursor;
        cursor = cursor_name;
        return true;
    }
    aa_attack_c* resolve() override { return resolves_to != nullptr ? resolves_to : this; }

    bool instant = false;
    bool accepts = false;
    bool acts = false;
    bool acts_only_for_own_cells = false;
    std::string cursor_name;
    // Without a name: answer that a cursor was chosen, naming none.
    bool answers_empty_cursor = false;
    std::vector<int> cells;
    std::vector<int> last_cells;
    std::int32_t mode = 1;
    std::int32_t path_mark = 0;
    // Clears the board's path marks first, as the throw and scripted kinds do.
    bool clears_path_marks = false;
    aa_attack_c* resolves_to = nullptr;
    int checked = 0;
    int calculated = 0;
    int executed = 0;
    std::uint8_t seen_enemy_adjacent = 0;
    chesscell_c* seen_owner_cell = nullptr;
    attack_execute_params_s last_params;
};

// An attack folder named name with text keys.
inline std::unique_ptr<servlib::storage_folder_c> folder(const char* name,
                                                         std::initializer_list<std::pair<const char*, const char*>> keys) {
    auto f = std::make_unique<servlib::storage_folder_c>(name);
    for (const auto& [k, v] : keys) f->add(new servlib::storage_str_c(k, v));
    return f;
}

// Adds a "damage" subfolder with text entries.
inline void add_damage(servlib::storage_folder_c& f, std::initializer_list<std::pair<const char*, const char*>> entries) {
    auto* d = new servlib::storage_folder_c("damage");
    for (const auto& [k, v] : entries) d->add(new servlib::storage_str_c(k, v));
    f.add(d);
}

}  // namespace attacktest
