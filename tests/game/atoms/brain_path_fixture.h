// Helpers of the path brain and server command tests: an atom that records
// the animations it is asked to play (it has only the ones a test gives it)
// and walking clients of such atoms on the fieldmap, with or without a
// logic unit.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/atoms/brain_path.h"
#include "game/atoms/client_automoved.h"
#include "tests/game/atoms/client_fixture.h"

namespace pathtest {

class anim_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    // "<name> kept" or "<name> restarted" per call, had or not.
    bool play_animation(const char* name, bool keep_if_same, bool) override {
        plays.push_back(std::string(name) + (keep_if_same ? " kept" : " restarted"));
        if (animations.count(name) == 0) {
            current.clear();
            return false;
        }
        current = name;
        return true;
    }
    const char* animation_name() const override { return current.c_str(); }

    std::set<std::string> animations;
    std::vector<std::string> plays;
    std::string current;
};

// A walking client of class C on the map at (x, z) whose atom records its
// animations.
template <class C = client_automoved_c>
C* add_anim_walker(game_location_c& map, const servlib::storage_folder_c& definition, std::uint32_t uid, float x,
                   float z, std::uint32_t kind = 3) {
    atom_create_params_s p;
    p.location = &map;
    p.uid = uid;
    p.definition = const_cast<servlib::storage_folder_c*>(&definition);
    auto* atom = new anim_atom_c(p, kind);
    atom->set_name(servlib::str_c(definition.name().c_str()));
    map.add_atom(atom, nullptr);
    auto client = std::make_unique<C>(atom);
    C* c = client.get();
    atom->set_client(std::move(client));
    c->init(&definition);
    atom->apply_client_flags(c);
    c->set_position3(x, z, 0.0f);
    return c;
}

inline anim_atom_c* anim_atom(client_c* c) { return static_cast<anim_atom_c*>(c->atom); }

// A go message (code 3) to (x, z).
inline brain_msg_s go_msg(float x, float z, bool run = false, atom_c* target = nullptr) {
    brain_msg_s msg{};
    msg.code = BRAIN_MSG_GO;
    msg.f[0] = x;
    msg.f[1] = z;
    msg.f[2] = 0.0f;
    msg.target = target;
    msg.run = run ? 1 : 0;
    return msg;
}

inline brain_msg_s plain_msg(std::uint32_t code) {
    brain_msg_s msg{};
    msg.code = code;
    return msg;
}

// Whether a brain of the type is in the client's chain.
inline bool chain_has(const client_c* c, std::uint32_t type) {
    for (const brain_c* b = c->brains; b != nullptr; b = b->next)
        if (b->type == type) return true;
    return false;
}

// The fieldmap with the path brains installed and a field at hand.
class path_brain_test_c : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        clienttest::brain_log().clear();
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
    }
    // Obstacle cells x, z0..z1.
    void wall(std::int32_t x, std::int32_t z0, std::int32_t z1) {
        for (std::int32_t z = z0; z <= z1; ++z) field->cell(x, z)->flags |= PASSCELL_OBSTACLE;
    }
    client_automoved_c* walker(std::uint32_t uid, float x, float z) {
        return add_anim_walker(*map, *definition, uid, x, z);
    }
    // The walker with a logic unit of the map bound.
    client_automoved_c* walker_with_unit(std::uint32_t uid, float x, float z, const char* unit_name) {
        clienttest::add_map_unit(session->registry, unit_name, "fieldmap", uid);
        client_automoved_c* c = walker(uid, x, z);
        c->attach_logic_unit(map.get());
        return c;
    }
    // Frames of dt until the client's chain has no brain of the type (at
    // most max_frames); calls each(c) after every frame.
    template <class F>
    int run_until_gone(client_automoved_c* c, std::uint32_t type, float dt, int max_frames, F&& each) {
        for (int frame = 0; frame < max_frames; ++frame) {
            if (!chain_has(c, type)) return frame;
            c->update(dt);
            each(c);
        }
        return -1;
    }

    worldtest::test_kind_scope_c kinds{3, 2, 15};
    passfield_c* field = nullptr;
};

}  // namespace pathtest
