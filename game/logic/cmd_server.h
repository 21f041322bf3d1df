// cmd_server_c: a command of the local game server. Callers fill one
// (usually on the stack) and hand it to ModuleLogicServer_c::execute_command,
// which runs it at once; the command leaves a result code in itself. The
// commands themselves act on clients, atoms, locations and battles, so they
// are defined by the libraries above (the world objects' commands in
// game/atoms/server_command.h, the battle's by the arena); the base lives
// here, with the server that runs them.
#pragma once

#include <cstdint>

// Command ids.
enum : std::uint32_t {
    CMD_SERVER_PLAYER_DISCONNECT = 0,
    CMD_SERVER_LOCATION_PREPARE = 1,
    CMD_SERVER_ADD_ATOM = 2,
    CMD_SERVER_ADD_CLIENT = 3,
    CMD_SERVER_DELETE_ATOM = 4,
    CMD_SERVER_DELETE_CLIENT = 5,
    CMD_SERVER_ARENA_ACTOR_MOVE = 6,
    CMD_SERVER_ARENA_ACTOR_DAMAGE = 7,
    CMD_SERVER_RUN_ARENA_MAGIC = 8,
    CMD_SERVER_RUN_ARENA_SPIRIT = 9,
    CMD_SERVER_LOGIC_EVENT = 10,
    CMD_SERVER_MAP_ACTOR_WALK = 11,
    CMD_SERVER_ACTOR_FOLLOW_PATH = 12,
    CMD_SERVER_ACTOR_BREAK_PATH = 13,
};

class cmd_server_c {
public:
    explicit cmd_server_c(std::uint32_t id_in) : id(id_in) {}
    virtual ~cmd_server_c() = default;
    cmd_server_c(const cmd_server_c&) = delete;
    cmd_server_c& operator=(const cmd_server_c&) = delete;

    // Runs the command; only the result is read afterwards.
    virtual void execute() = 0;

    const std::uint32_t id;
    std::int32_t result = 0;
};
