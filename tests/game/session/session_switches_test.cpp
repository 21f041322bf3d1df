// The session data's stored switches applied to a location's atoms.
#include "game/session/session_data.h"

#include "game/atoms/atom.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"

#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Every switch in the order it happened: uid, 1 off / 0 on.
std::vector<std::pair<std::uint32_t, int>> g_switches_log;

// An atom of a given kind that remembers its switch.
class switches_atom_c final : public atom_c {
public:
    switches_atom_c(game_location_c* location, std::uint32_t uid, std::uint32_t kind)
        : atom_c(switches_params(location, uid)) {
        // The creation parameters carry no definition, so the kind is set by hand after the base
        // is built.
        kind_ = kind;
        // Gives the identity matrix: indices 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix, are
        // the multiples of 5.
        for (int i = 0; i < 16; ++i) matrix_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    // Notes the switch twice: in the atom's own list, to tell which atoms were reached, and in the
    // shared log, to tell the order between atoms.
    bool set_offline(bool off) override {
        switched.push_back(off ? 1 : 0);
        g_switches_log.emplace_back(uid(), off ? 1 : 0);
        return true;
    }
    // From here to start() the overrides do nothing or give plain values; they are there so that
    // the class can be instantiated.
    void draw_colmesh() override {}
    void get_position(float out[4]) const override { std::memset(out, 0, sizeof(float) * 4); }
    void add_to_world(void*) override {}
    void remove_from_world(void*) override {}
    void set_transform_matrix(const float m[16]) override { std::memcpy(matrix_, m, sizeof matrix_); }
    void get_bbox(float out[8]) override { std::memset(out, 0, sizeof(float) * 8); }
    void refresh_in_world() override {}
    const float* get_matrix() override { return matrix_; }
    void takt(float, bool) override {}
    void update_info() override {}
    void update_attachments() override {}
    void set_light_params(const float*) override {}
    void start(std::uint32_t) override {}

    std::vector<int> switched;

private:
    // Static because it runs while the base class is being constructed, before this object's own
    // members exist.
    static atom_create_params_s switches_params(game_location_c* location, std::uint32_t uid) {
        atom_create_params_s params;
        params.location = location;
        params.uid = uid;
        return params;
    }
    float matrix_[16];
};

class switches_location_c final : public game_location_c {
public:
    // The name has to equal the one passed to record_switch, since switches are stored by location
    // name and uid. The null argument stands for no session.
    switches_location_c() : game_location_c(nullptr) { name = servlib::str_c("fort"); }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

}  // namespace

TEST(SessionSwitches, StoredSwitchesReachStaticDynamicAndLandAtomsOnly) {
    switches_location_c fort;
    struct {
        std::uint32_t uid;
        std::uint32_t kind;
        std::uint32_t value;  // recorded switch: 1 off, 0 on
        std::vector<int> expected;
    } cases[] = {
        {1, 0, 1, {1}},   // static
        {2, 1, 0, {0}},   // dynamic
        {3, 10, 1, {1}},  // land
        {4, 3, 1, {}},    // an army is left alone
        {5, 15, 0, {}},   // a boat waits for its boat record
    };
    // Filled in the same order as the cases, so one index serves both lists below.
    std::vector<switches_atom_c*> atoms;
    session_data_c data;
    for (const auto& c : cases) {
        auto* atom = new switches_atom_c(&fort, c.uid, c.kind);
        ASSERT_TRUE(fort.add_atom(atom, nullptr));
        atoms.push_back(atom);
        data.record_switch("fort", c.uid, c.value);
    }
    data.record_switch("fort", 99, 1);    // no such atom
    // Uid 1 exists in the fort too. If the location's name were ignored, atom 1 would be switched
    // on as well and its list would no longer be just {1}.
    data.record_switch("keep", 1, 0);     // another location's
    data.apply_switches(&fort);
    for (std::size_t i = 0; i < atoms.size(); ++i)
        EXPECT_EQ(atoms[i]->switched, cases[i].expected) << "uid " << cases[i].uid;

    // Off first, then on, each in the order recorded.
    session_data_c order;
    // Recorded as 2 on, 1 off, 3 off. The expected log is 1 off, 3 off, 2 on: the two offs keep
    // their order and the on moves behind them.
    order.record_switch("fort", 2, 0);
    order.record_switch("fort", 1, 1);
    order.record_switch("fort", 3, 1);
    // The first half of the test logged its switches here too, so they are dropped before the
    // order is measured. The atoms are the same ones, but the session data is new.
    g_switches_log.clear();
    order.apply_switches(&fort);
    EXPECT_EQ(g_switches_log, (std::vector<std::pair<std::uint32_t, int>>{{1, 1}, {3, 1}, {2, 0}}));
    // Drops the logic server, so that none is carried over into the next test.
    ModuleLogicServer_c::destroy();
}
