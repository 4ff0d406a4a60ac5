// The stand-in's worlds: every world file walks the robot at 120 degrees for
// 40 s without falling, and the rough world's generated ground is what its
// file promises, the same for the same seed.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/terrain.h"
#include "tests/run_controller.h"

namespace {

const std::string WORLDS = HEXAPOD_SOURCE_DIR "/sim/worlds/";

// --- the rough world's ground ---------------------------------------------

struct Ground {
  std::vector<float> data;
  int nrow = 0, ncol = 0;
  double half_x = 0, half_y = 0, size_z = 0, origin_x = 0;
};

// the rough world's height field after terrain_fill with seed
Ground rough_ground(std::uint32_t seed) {
  char error[1000] = "";
  mjModel *m = mj_loadXML((WORLDS + "rough.xml").c_str(), nullptr, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  Ground g;
  if (m == nullptr) return g;
  std::string why;
  EXPECT_TRUE(terrain_fill(m, seed, why)) << why;
  const int h = mj_name2id(m, mjOBJ_HFIELD, "terrain");
  const int floor = mj_name2id(m, mjOBJ_GEOM, "floor");
  EXPECT_GE(h, 0);
  EXPECT_GE(floor, 0);
  g.nrow = m->hfield_nrow[h];
  g.ncol = m->hfield_ncol[h];
  g.half_x = m->hfield_size[4 * h];
  g.half_y = m->hfield_size[4 * h + 1];
  g.size_z = m->hfield_size[4 * h + 2];
  g.origin_x = m->geom_pos[3 * floor];
  const float *data = m->hfield_data + m->hfield_adr[h];
  g.data.assign(data, data + static_cast<long>(g.nrow) * g.ncol);
  mj_deleteModel(m);
  return g;
}

// a generator that ignores its seed, or draws from a library distribution,
// gives other bytes for the same seed on another run or the same for two seeds
TEST(RoughGround, SameSeedSameGroundOtherSeedOther) {
  const Ground a = rough_ground(1), b = rough_ground(1), c = rough_ground(2);
  ASSERT_FALSE(a.data.empty());
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, c.data);
}

// bumps summed where they overlap rise above 2 cm; a wrong scale gives bumps
// below 1 cm; bumps under the start would cut into the standing robot's feet
TEST(RoughGround, BumpsOneToTwoCentimetresAndAClearStart) {
  const Ground g = rough_ground(7);
  ASSERT_FALSE(g.data.empty());
  const double dx = 2 * g.half_x / (g.ncol - 1), dy = 2 * g.half_y / (g.nrow - 1);
  double highest = 0, near_start = 0;
  long raised = 0;
  for (int row = 0; row < g.nrow; ++row) {
    for (int col = 0; col < g.ncol; ++col) {
      const double z = static_cast<double>(g.data[static_cast<long>(row) * g.ncol + col]) * g.size_z;
      const double x = g.origin_x - g.half_x + col * dx, y = -g.half_y + row * dy;
      highest = std::max(highest, z);
      if (std::hypot(x, y) < 0.4) near_start = std::max(near_start, z);
      if (z > 0) ++raised;
    }
  }
  EXPECT_LE(highest, 0.02 + 1e-6);
  EXPECT_GE(highest, 0.019);
  EXPECT_EQ(near_start, 0.0);
  const double covered = static_cast<double>(raised) / static_cast<double>(g.data.size());
  EXPECT_GT(covered, 0.2);
  EXPECT_LT(covered, 0.6);
}

// HEXAPOD_SIM_SEED reaches the ground: a box dropped on a small field of
// generated bumps comes to rest at a height that depends on the ground, which
// the GPS on the box reports
constexpr const char *PROBE_WORLD = R"(<mujoco>
  <option timestep="0.004"/>
  <asset><hfield name="terrain" nrow="31" ncol="31" size="0.3 0.3 0.02 0.05"/></asset>
  <worldbody>
    <geom name="floor" type="hfield" hfield="terrain" pos="1 0 0"/>
    <body name="probe" pos="1 0 0.06">
      <freejoint/>
      <geom type="box" size="0.15 0.15 0.01" mass="0.5"/>
      <site name="gps"/>
    </body>
  </worldbody>
</mujoco>)";

// the GPS reading of the probe's last pass with this seed text (nullptr:
// HEXAPOD_SIM_SEED unset)
std::string probe_rest(const char *seed) {
  TempDir dir;
  write_file(dir / "world.xml", PROBE_WORLD);
  EnvList env = {{"HEXAPOD_SIM_WORLD", (dir / "world.xml").string()},
                 {"HEXAPOD_SIM_STEPS", "60"},
                 {"HEXAPOD_SIM_LOG", (dir / "calls.csv").string()}};
  if (seed) env.emplace_back("HEXAPOD_SIM_SEED", seed);
  const RunResult r = run_controller(dir.path, {"60"}, env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::string last;
  for (const Call &c : call_log(read_file(dir / "calls.csv")))
    if (c.call == "wb_gps_get_values") last = c.value;
  EXPECT_NE(last, "");
  return last;
}

struct SeedCase {
  const char *name;
  const char *a;  // nullptr: unset
  const char *b;
  bool same;  // the two give the same ground
};

void PrintTo(const SeedCase &c, std::ostream *os) { *os << c.name; }

class Seed : public testing::TestWithParam<SeedCase> {};

// catches a seed read but not given to the world, read in a second way, or
// rounded (the two largest seeds as one)
TEST_P(Seed, ReachesTheGround) {
  const SeedCase &c = GetParam();
  const std::string a = probe_rest(c.a), b = probe_rest(c.b);
  if (c.same)
    EXPECT_EQ(a, b);
  else
    EXPECT_NE(a, b);
}

INSTANTIATE_TEST_SUITE_P(Texts, Seed,
                         testing::Values(SeedCase{"leading_zeros", "007", "7", true},
                                         SeedCase{"empty_is_unset", "", nullptr, true},
                                         SeedCase{"unset_is_1", nullptr, "1", true},
                                         SeedCase{"other_seed", "7", "8", false},
                                         SeedCase{"zero", "0", "1", false},
                                         SeedCase{"largest", "4294967295", "4294967294", false}),
                         [](const testing::TestParamInfo<SeedCase> &i) { return std::string(i.param.name); });

// catches a bad seed that reaches the physics, or a refusal after the
// controller has written
TEST(Seed, BadSeedIsRefusedBeforeTheRun) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", WORLDS + "rough.xml"}, {"HEXAPOD_SIM_SEED", "x"},
                                      {"HEXAPOD_SIM_SECONDS", "1"}});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("[sim] HEXAPOD_SIM_SEED"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("expected a whole number, 0 or more"), std::string::npos) << r.err;
  EXPECT_TRUE(files_in(dir.path).empty());
}

// --- every world walks -------------------------------------------------------

struct WorldCase {
  const char *name;
  const char *file;
  double min_speed;         // least net forward speed while walking, m/s
  double min_final_height;  // least GPS height at the end, m (the steps are climbed)
};

void PrintTo(const WorldCase &c, std::ostream *os) { *os << c.name; }

class Walks : public testing::TestWithParam<WorldCase> {};

// a world that does not load, blocks the robot, tips it onto its torso or
// goes unstable; on the steps, one whose first step stops the gait
TEST_P(Walks, At120DegreesFor40Seconds) {
  const WorldCase &w = GetParam();
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", WORLDS + w.file},
                                      {"HEXAPOD_SIM_SECONDS", "40"},
                                      {"HEXAPOD_SIM_LOG", (dir / "calls.csv").string()}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("[sim]"), std::string::npos) << r.err;

  // the GPS rows: pass;x;y;z, the torso's centre in the y-up frame
  double lowest = 1e9, x_walk = 0, x_end = 0, y_end = 0;
  int passes = 0;
  for (const Call &call : call_log(read_file(dir / "calls.csv"))) {
    if (call.call != "wb_gps_get_values") continue;
    const int pass = static_cast<int>(call.pass);
    char *end = nullptr;
    const double x = std::strtod(call.value.c_str(), &end);
    const double y = std::strtod(end + 1, &end);
    lowest = std::min(lowest, y);
    if (pass * 0.016 <= 10.0) x_walk = x;  // the warm-up ends at 10 s
    x_end = x;
    y_end = y;
    passes = pass;
  }
  ASSERT_GT(passes, 2400);
  // the torso's underside is 2.5 cm below its centre: 8 cm keeps it well off
  EXPECT_GT(lowest, 0.08);
  EXPECT_GT(y_end, w.min_final_height);
  EXPECT_GT((x_end - x_walk) / (passes * 0.016 - 10.0), w.min_speed);
}

INSTANTIATE_TEST_SUITE_P(Worlds, Walks,
                         testing::Values(WorldCase{"flat", "hexapod.xml", 0.10, 0.09},
                                         WorldCase{"slope5", "slope5.xml", 0.09, 0.09},
                                         WorldCase{"slope10", "slope10.xml", 0.08, 0.09},
                                         WorldCase{"rough", "rough.xml", 0.05, 0.09},
                                         WorldCase{"steps", "steps.xml", 0.07, 0.145},
                                         WorldCase{"ice", "ice.xml", 0.08, 0.09},
                                         WorldCase{"payload", "payload.xml", 0.09, 0.09}),
                         [](const testing::TestParamInfo<WorldCase> &i) { return std::string(i.param.name); });

}  // namespace
