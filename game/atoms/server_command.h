// The local game server's commands that act on the world objects: prepare a
// location, add and delete atoms and clients, deliver a logic event, make a
// walking client walk under direct control, follow a path (or a way) and
// stop. Screens, logic actions, dialogs, locations and the battle fill one
// and run it through ModuleLogicServer_c::execute_command (base and ids in
// game/logic/cmd_server.h). The battle's commands (ids 6 to 9) are the
// arena's.
//
// (Other places call cmd_server_actor_follow_path_c the click command.)
#pragma once

#include <cstdint>

#include "engine/servlib/files/path.h"
#include "game/logic/cmd_server.h"

class atom_c;
class brain_c;
class client_c;
class game_location_c;

// Result codes.
enum : std::int32_t {
    CMD_RESULT_CLIENT_ADDED = 1,
    CMD_RESULT_CLIENT_DELETED = 2,
    CMD_RESULT_ATOM_TRIED = 3,
    CMD_RESULT_NO_WAY = 5,
};

// Map walk modes.
enum : std::uint32_t {
    MAP_WALK_GO = 0,
    MAP_WALK_STOP_WALKING = 1,
    MAP_WALK_TURN = 3,
    MAP_WALK_STOP_TURNING = 4,
    MAP_WALK_STOP = 5,
    MAP_WALK_APPROACH = 6,
    MAP_WALK_TO_POINT = 7,
};

class cmd_server_player_disconnect_c final : public cmd_server_c {
public:
    explicit cmd_server_player_disconnect_c(std::uint32_t value_in)
        : cmd_server_c(CMD_SERVER_PLAYER_DISCONNECT), value(value_in) {}
    void execute() override {}
    std::uint32_t value;
};

class cmd_server_location_prepare_c final : public cmd_server_c {
public:
    cmd_server_location_prepare_c(game_location_c* location_in, std::uint32_t argument_in)
        : cmd_server_c(CMD_SERVER_LOCATION_PREPARE), location(location_in), argument(argument_in) {}
    void execute() override;
    game_location_c* location;
    std::uint32_t argument;
};

class cmd_server_addatom_c final : public cmd_server_c {
public:
    cmd_server_addatom_c(const float position_in[4], game_location_c* location_in, float angle_in,
                         const char* class_name_in, atom_c** out_in);
    void execute() override;
    float position[4];
    game_location_c* location;
    float angle;
    servlib::str_c class_name;
    atom_c** out;
};

class cmd_server_addclient_c final : public cmd_server_c {
public:
    cmd_server_addclient_c(client_c* client_in, game_location_c* location_in, brain_c* brain_in = nullptr)
        : cmd_server_c(CMD_SERVER_ADD_CLIENT), client(client_in), location(location_in), brain(brain_in) {}
    // A brain the command never installed is deleted with it.
    ~cmd_server_addclient_c() override;
    void execute() override;
    client_c* client;
    game_location_c* location;
    brain_c* brain;
};

class cmd_server_delatom_c final : public cmd_server_c {
public:
    cmd_server_delatom_c(game_location_c* location_in, atom_c* atom_in)
        : cmd_server_c(CMD_SERVER_DELETE_ATOM), location(location_in), atom(atom_in) {}
    void execute() override;
    game_location_c* location;
    atom_c* atom;
};

class cmd_server_delclient_c final : public cmd_server_c {
public:
    cmd_server_delclient_c(client_c* client_in, game_location_c* location_in)
        : cmd_server_c(CMD_SERVER_DELETE_CLIENT), client(client_in), location(location_in) {}
    void execute() override;
    client_c* client;
    game_location_c* location;
};

class cmd_server_logic_event_c final : public cmd_server_c {
public:
    cmd_server_logic_event_c(std::int32_t code_in, game_location_c* location_in = nullptr)
        : cmd_server_c(CMD_SERVER_LOGIC_EVENT), code(code_in), location(location_in) {}
    void execute() override;
    std::int32_t code;
    game_location_c* location;
};

class cmd_server_map_actor_walk_c final : public cmd_server_c {
public:
    // Any mode with its parameter.
    cmd_server_map_actor_walk_c(client_c* client_in, std::uint32_t mode_in, float parameter_in = 0.0f)
        : cmd_server_c(CMD_SERVER_MAP_ACTOR_WALK), client(client_in), mode(mode_in), parameter(parameter_in) {}
    // Mode 7: to the point.
    cmd_server_map_actor_walk_c(client_c* client_in, float x_in, float z_in)
        : cmd_server_c(CMD_SERVER_MAP_ACTOR_WALK), client(client_in), mode(MAP_WALK_TO_POINT), x(x_in), z(z_in) {}
    // Mode 6: somewhere at radius round the point.
    cmd_server_map_actor_walk_c(client_c* client_in, float x_in, float z_in, float radius)
        : cmd_server_c(CMD_SERVER_MAP_ACTOR_WALK),
          client(client_in),
          mode(MAP_WALK_APPROACH),
          parameter(radius),
          x(x_in),
          z(z_in) {}
    void execute() override;
    client_c* client;
    std::uint32_t mode;
    float parameter = 0.0f;
    float x = 0.0f;
    float z = 0.0f;
};

class cmd_server_actor_follow_path_c final : public cmd_server_c {
public:
    // Along the way of that name.
    cmd_server_actor_follow_path_c(client_c* client_in, const char* way_in)
        : cmd_server_c(CMD_SERVER_ACTOR_FOLLOW_PATH), client(client_in), way(way_in != nullptr ? way_in : "") {}
    // To the destination (x, y, z, w), or to the target atom.
    cmd_server_actor_follow_path_c(client_c* client_in, atom_c* target_in, std::uint8_t run_in,
                                   std::uint8_t exact_in, const float destination_in[4]);
    void execute() override;
    client_c* client;
    atom_c* target = nullptr;
    float destination[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    servlib::str_c way;
    std::uint8_t run = 0;
    std::uint8_t exact = 0;
};

class cmd_server_actor_break_path_c final : public cmd_server_c {
public:
    explicit cmd_server_actor_break_path_c(client_c* client_in)
        : cmd_server_c(CMD_SERVER_ACTOR_BREAK_PATH), client(client_in) {}
    void execute() override;
    client_c* client;
};

// A follow-path brain (give-up, quiet end) walks the client to p when a
// path within limit reaches it: pushed, or queued behind an uninterruptible
// head. False when no path exists; true also when the client refused it.
bool walk_client_to(client_c* client, float px, float pz, float limit, bool run);
