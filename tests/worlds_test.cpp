// The stand-in's worlds: every world file walks the robot at 120 degrees for
// 40 s without falling, and the rough world's generated ground is what its
// file promises, the same for the same seed. The keys every world takes
// reach the model, the servo robot's whole body collides, and a seed moves
// the robot's start, within its bounds, the same for the same seed.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/mujoco/model_form.h"
#include "sim/mujoco/terrain.h"
#include "sim/mujoco/world.h"
#include "sim/world_files.h"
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

// --- worlds by name and parameters -----------------------------------------

// what a run leaves that must be the same for the same world: the trace
// script, console, run summary and call log
std::string run_bytes(const std::string &world, const char *seconds) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", world},
                                      {"HEXAPOD_SIM_SECONDS", seconds},
                                      {"HEXAPOD_SIM_LOG", (dir / "calls.csv").string()}});
  EXPECT_EQ(r.exit_status, 0) << world << ": " << r.err;
  EXPECT_EQ(r.err, "") << world;
  return read_file(dir / "Robot_hexapod.m") + r.out + read_file(dir / "hexapod.txt") + read_file(dir / "calls.csv");
}

struct FormCase {
  const char *name;
  const char *file_world;  // today's world by name
  const char *same;        // its parameter form
  const char *other;       // the family at another value
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class Form : public testing::TestWithParam<FormCase> {};

// today's names and their parameter forms are one world, byte for byte; the
// family at another value is another (catches a generated world that drifts
// from its file, a rounded gravity, a parameter that never reaches the model)
TEST_P(Form, NameIsItsParameterForm) {
  const FormCase &c = GetParam();
  // 20 s: 10 s of walking, far enough for the feet to reach the first step
  const std::string by_name = run_bytes(c.file_world, "20");
  EXPECT_TRUE(by_name == run_bytes(c.same, "20")) << c.file_world << " and " << c.same << " differ";
  EXPECT_FALSE(by_name == run_bytes(c.other, "20")) << c.other << " walks as " << c.file_world;
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, Form,
    testing::Values(FormCase{"slope5", "slope5", "slope:angle=5", "slope:angle=7.5"},
                    FormCase{"slope10", "slope10", "slope:angle=10.0", "slope:angle=-10"},
                    FormCase{"rough", "rough", "rough:height=0.02", "rough:height=0.03"},
                    // a seed= key is a seed given: it moves the start, as HEXAPOD_SIM_SEED does
                    FormCase{"rough_seed_given", "rough:height=0.02,seed=1", "rough:seed=1", "rough"},
                    FormCase{"rough_seed", "rough:seed=4", "rough:seed=4,height=0.02", "rough:seed=5"},
                    FormCase{"steps", "steps", "steps:height=0.015", "steps:height=0.01"},
                    FormCase{"ice", "ice", "ice:friction=0.4", "ice:friction=0.2"},
                    FormCase{"payload", "payload", "payload:mass=0.425", "payload:mass=0.8"}),
    [](const testing::TestParamInfo<FormCase> &i) { return std::string(i.param.name); });

// --- a world of one's own, anywhere ------------------------------------------

// the highest x of the torso's centre over a 30 s run at 120 degrees, from
// the state log
double furthest_x(const std::filesystem::path &world) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", world.string()},
                                      {"HEXAPOD_SIM_SECONDS", "30"},
                                      {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()}});
  EXPECT_EQ(r.exit_status, 0) << world << ": " << r.err;
  const std::vector<std::string> lines = text_lines(read_file(dir / "state.csv"));
  double furthest = -1e9;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::size_t a = lines[i].find(',', lines[i].find(',') + 1);  // pass,t_s,x_m,...
    furthest = std::max(furthest, std::strtod(lines[i].c_str() + a + 1, nullptr));
  }
  EXPECT_GT(lines.size(), 1800u) << world;
  return furthest;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// the flat world copied to a folder without the robot or the ground's
// texture loads (both come from the worlds folder), so does one whose include
// is an absolute path, and a box added across the path stops the robot: its
// feet and torso collide with a geom that has no contact pairs of its own
TEST(CustomWorld, LoadsAnywhereAndItsWallStopsTheRobot) {
  TempDir dir;
  const std::string flat = read_file(WORLDS + "hexapod.xml");
  write_file(dir / "copy.xml", flat);
  write_file(dir / "absolute.xml", replaced(flat, "\"hexapod_robot.xml\"", "\"" + WORLDS + "hexapod_robot.xml\""));
  // near face at x = 0.5 m, 2 m wide, 20 cm high
  write_file(dir / "wall.xml", replaced(flat, "</worldbody>",
                                        "<geom name=\"wall\" type=\"box\" pos=\"0.6 0 0.1\" size=\"0.1 1 0.1\"/>\n"
                                        "</worldbody>"));
  EXPECT_GT(furthest_x(dir / "copy.xml"), 0.6);
  EXPECT_GT(furthest_x(dir / "absolute.xml"), 0.6);
  EXPECT_LT(furthest_x(dir / "wall.xml"), 0.5);
}

// two files of one name, one beside the world and one from the worlds
// folder, cannot both be given to MuJoCo, which knows a file by its name
TEST(CustomWorld, TwoIncludesOfOneNameAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "mine");
  write_file(dir / "mine" / "hexapod_robot.xml", read_file(WORLDS + "hexapod_robot.xml"));
  write_file(dir / "world.xml", replaced(read_file(WORLDS + "slope5.xml"), "<include file=\"hexapod_robot.xml\"/>",
                                         "<include file=\"mine/hexapod_robot.xml\"/>\n"
                                         "<include file=\"" + WORLDS + "hexapod_robot.xml\"/>"));
  const RunResult r = run_controller(dir.path, {"120"}, {{"HEXAPOD_SIM_WORLD", (dir / "world.xml").string()}});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "[sim] cannot load world " + (dir / "world.xml").string() + ": two files named hexapod_robot.xml (" +
                       "mine/hexapod_robot.xml and " + WORLDS + "hexapod_robot.xml): give them other names\n");
}

// --- the state log says which world made the run ------------------------------

struct HeaderCase {
  const char *name;
  const char *world;  // HEXAPOD_SIM_WORLD
  const char *seed;   // HEXAPOD_SIM_SEED, nullptr: unset
  const char *end;    // how the header's comment line ends
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class Header : public testing::TestWithParam<HeaderCase> {};

// catches a world or seed missing from the header, a form that is not the
// normalised one, a seed written for a world without generated ground
TEST_P(Header, NamesTheWorldAndSeed) {
  const HeaderCase &c = GetParam();
  TempDir dir;
  EnvList env = {{"HEXAPOD_SIM_STEPS", "1"}, {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()}};
  env.emplace_back("HEXAPOD_SIM_WORLD", c.world);
  if (c.seed) env.emplace_back("HEXAPOD_SIM_SEED", c.seed);
  const RunResult r = run_controller(dir.path, {"120"}, env);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string first = text_lines(read_file(dir / "state.csv")).at(0);
  // the default robot's servo limits, no pushes and no damage stand between the timestep and the world
  const std::string servos =
      " hip_stall_torque_Nm=1.5 hip_free_speed_rad_s=6.1784655520599268 knee_stall_torque_Nm=1.5 "
      "knee_free_speed_rad_s=6.1784655520599268 pushes= damage=";
  EXPECT_TRUE(first.ends_with(" timestep_s=0.002" + servos + c.end)) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, Header,
    testing::Values(HeaderCase{"flat", "flat", nullptr, " world=flat"},
                    HeaderCase{"name", "slope5", nullptr, " world=slope5"},
                    HeaderCase{"normalised", "slope:angle=+07.50", nullptr, " world=slope:angle=7.5"},
                    HeaderCase{"every_key", "rough:seed=4", nullptr, " world=rough:height=0.02,seed=4 seed=4"},
                    HeaderCase{"seed_of_the_setting", "rough:height=0.01", "3",
                               " world=rough:height=0.01,seed=3 seed=3"},
                    HeaderCase{"seed_given_twice_alike", "rough:seed=3", "3", " world=rough:height=0.02,seed=3 seed=3"},
                    HeaderCase{"named_rough", "rough", nullptr, " world=rough seed=1"},
                    // each value as a value of its key reads: a whole seed, no exponent, no -0
                    HeaderCase{"seed_of_six_digits", "rough:seed=100000", nullptr,
                               " world=rough:height=0.02,seed=100000 seed=100000"},
                    HeaderCase{"small_angle", "slope:angle=0.00001", nullptr, " world=slope:angle=0.00001"},
                    HeaderCase{"minus_zero", "payload:mass=-0", nullptr, " world=payload:mass=0"},
                    // the keys every world takes: those not at their defaults, after the family's, in one order
                    HeaderCase{"form_key", "flat:cone=elliptic", nullptr, " world=flat:cone=elliptic"},
                    HeaderCase{"form_at_defaults", "flat:robot=servo,damping_scale=1.0,torque_scale=01", nullptr,
                               " world=flat"},
                    HeaderCase{"form_in_order", "slope5:damping_scale=1.50,friction=0.8,cone=pyramidal,impratio=2",
                               nullptr, " world=slope5:cone=pyramidal,impratio=2,friction=0.8,damping_scale=1.5"},
                    HeaderCase{"family_then_form", "payload:cone=elliptic,mass=0.25", nullptr,
                               " world=payload:mass=0.25,cone=elliptic"},
                    HeaderCase{"family_every_key_then_form", "rough:armature_scale=2,impratio=3", nullptr,
                               " world=rough:height=0.02,seed=1,impratio=3,armature_scale=2 seed=1"},
                    HeaderCase{"file", HEXAPOD_SOURCE_DIR "/sim/worlds/../worlds/ice.xml", "9",
                               " world=" HEXAPOD_SOURCE_DIR "/sim/worlds/ice.xml"}),
    [](const testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

// a height field named "terrain" read from its own file is no generated
// ground: the replay gave it the run's seed while the state log gave it none
TEST(Header, GroundFromAFileHasNoSeedInAnyRecord) {
  TempDir dir;
  // MuJoCo's own height field format: rows, columns, then the elevations
  std::string ground(8 + 9 * sizeof(float), '\0');
  const std::int32_t sides[2] = {3, 3};
  std::memcpy(ground.data(), sides, sizeof sides);
  for (int i = 0; i < 9; ++i) {
    const float height = 0.1f * static_cast<float>(i % 3);
    std::memcpy(ground.data() + 8 + i * sizeof(float), &height, sizeof height);
  }
  write_file(dir / "ground.bin", ground);
  write_file(dir / "world.xml",
             "<mujoco model=\"hexapod\">\n"
             "  <asset><hfield name=\"terrain\" file=\"ground.bin\" size=\"1 1 0.01 0.05\"/></asset>\n"
             "  <worldbody><geom name=\"floor\" type=\"hfield\" hfield=\"terrain\" pos=\"2.5 0 0\"/></worldbody>\n"
             "  <include file=\"hexapod_robot.xml\"/>\n</mujoco>\n");
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", "world.xml"}, {"HEXAPOD_SIM_STEPS", "1"},
                                      {"HEXAPOD_SIM_SEED", "7"}, {"HEXAPOD_SIM_STATE", "state.csv"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string first = text_lines(read_file(dir / "state.csv")).at(0);
  EXPECT_TRUE(first.ends_with("/world.xml")) << first;
  const std::string replay = read_file(dir / "replay.js");
  EXPECT_NE(replay.find("\"seed\":null,"), std::string::npos) << replay.substr(0, 400);
}

// a file path is one word of the header: a space or % in it as %XX
TEST(Header, PathWithSpacesIsOneWord) {
  TempDir dir;
  write_file(dir / "my 100% world.xml", read_file(WORLDS + "slope5.xml"));
  const RunResult r = run_controller(dir.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", "my 100% world.xml"},
                                      {"HEXAPOD_SIM_STEPS", "1"},
                                      {"HEXAPOD_SIM_STATE", "state.csv"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string first = text_lines(read_file(dir / "state.csv")).at(0);
  const std::string folder = std::filesystem::weakly_canonical(dir.path).string();
  EXPECT_TRUE(first.ends_with(" world=" + folder + "/my%20100%25%20world.xml")) << first;
}

// --- the keys every world takes reach the model ------------------------------

// a world of HEXAPOD_SIM_WORLD's value opened as the stand-in opens it (no
// HEXAPOD_SIM_SEED unless given); untouched: its form and seed taken away,
// the model as it compiles
struct OpenedWorld {
  explicit OpenedWorld(const std::string &value, bool untouched = false, const std::uint32_t *env_seed = nullptr) {
    std::string error;
    EXPECT_TRUE(resolve_world(value, env_seed, spec, error)) << value << ": " << error;
    if (untouched) {
      spec.form = ModelForm{};
      spec.form.robot = WorldRobot::ideal;
      spec.seed_given = false;
    }
    world = world_open(spec, error);
    EXPECT_NE(world, nullptr) << value << ": " << error;
  }
  ~OpenedWorld() { world_close(world); }
  OpenedWorld(const OpenedWorld &) = delete;
  OpenedWorld &operator=(const OpenedWorld &) = delete;
  WorldSpec spec;
  World *world = nullptr;
};

bool is_thigh_or_shank(const mjModel *m, int g) {
  const char *name = mj_id2name(m, mjOBJ_GEOM, g);
  const std::string n = name ? name : "";
  return n.starts_with(ROBOT_THIGH_PREFIX) || n.starts_with(ROBOT_SHANK_PREFIX);
}

struct ContactCase {
  const char *name;
  const char *world;
  int cone;         // mjCONE_...
  double impratio;  // 0: the model's
  double friction;  // every contact's sliding friction; 0: each its own
  bool whole_body;  // the thighs and shanks collide
};

void PrintTo(const ContactCase &c, std::ostream *os) { *os << c.name; }

class Contact : public testing::TestWithParam<ContactCase> {};

// catches a key parsed but never applied, applied to one tangential term or
// to the pairs only (a thigh on the floor by collision bits would keep its
// own friction), a default that changes the model, whole-body contact on
// the ideal robot or none on the servo robot
TEST_P(Contact, KeysReachTheCompiledModel) {
  const ContactCase &c = GetParam();
  const OpenedWorld formed(c.world), plain(c.world, true);
  ASSERT_TRUE(formed.world && plain.world);
  const mjModel *m = formed.world->model, *p = plain.world->model;
  ASSERT_EQ(m->ngeom, p->ngeom);
  // the servo robot's floor pairs with its thighs and shanks besides the model's
  ASSERT_EQ(m->npair, p->npair + (c.whole_body ? 2 * ROBOT_LEGS : 0));
  EXPECT_EQ(m->opt.cone, c.cone);
  EXPECT_EQ(m->opt.impratio, c.impratio > 0 ? c.impratio : p->opt.impratio);
  constexpr double BITS_FRICTION[5] = {1, 1, 0.005, 0.0001, 0.0001};  // two default geoms'
  for (int q = 0; q < m->npair; ++q) {
    const double *own = BITS_FRICTION;
    for (int r = 0; r < p->npair; ++r) {
      if (p->pair_geom1[r] == m->pair_geom1[q] && p->pair_geom2[r] == m->pair_geom2[q]) own = p->pair_friction + 5 * r;
    }
    if (own == BITS_FRICTION) {
      EXPECT_TRUE(is_thigh_or_shank(m, m->pair_geom2[q])) << "pair " << q;
    }
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(m->pair_friction[5 * q + i], c.friction > 0 && i < 2 ? c.friction : own[i]) << "pair " << q;
  }
  int thighs_and_shanks = 0;
  for (int g = 0; g < m->ngeom; ++g) {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(m->geom_friction[3 * g + i], c.friction > 0 && i == 0 ? c.friction : p->geom_friction[3 * g + i])
          << "geom " << g;
    const bool made_to_collide = c.whole_body && is_thigh_or_shank(m, g);
    thighs_and_shanks += is_thigh_or_shank(m, g);
    EXPECT_EQ(m->geom_contype[g], made_to_collide ? 2 : p->geom_contype[g]) << "geom " << g;
    EXPECT_EQ(m->geom_conaffinity[g], made_to_collide ? 1 : p->geom_conaffinity[g]) << "geom " << g;
    if (is_thigh_or_shank(m, g)) {
      EXPECT_EQ(p->geom_contype[g] | p->geom_conaffinity[g], 0) << "the model file's";
    }
  }
  EXPECT_EQ(thighs_and_shanks, 2 * ROBOT_LEGS);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, Contact,
    // the servo robot's cone is the robot file's elliptic one, the ideal robot's the pyramidal one it was built with
    testing::Values(ContactCase{"defaults", "flat", mjCONE_ELLIPTIC, 0, 0, true},
                    ContactCase{"ideal", "flat:robot=ideal", mjCONE_PYRAMIDAL, 0, 0, false},
                    ContactCase{"elliptic", "flat:cone=elliptic,impratio=5", mjCONE_ELLIPTIC, 5, 0, true},
                    ContactCase{"pyramidal", "slope10:cone=pyramidal", mjCONE_PYRAMIDAL, 0, 0, true},
                    ContactCase{"ideal_elliptic", "flat:robot=ideal,cone=elliptic", mjCONE_ELLIPTIC, 0, 0, false},
                    ContactCase{"friction_of_a_family", "steps:friction=0.6", mjCONE_ELLIPTIC, 0, 0.6, true},
                    ContactCase{"friction_of_the_ideal", "slope5:friction=2.5,robot=ideal", mjCONE_PYRAMIDAL, 0, 2.5, false},
                    // ice's own friction reaches every contact too, by its model's numeric
                    ContactCase{"ice", "ice", mjCONE_ELLIPTIC, 0, 0.4, true},
                    ContactCase{"ice_family", "ice:friction=0.2,impratio=1", mjCONE_ELLIPTIC, 1, 0.2, true}),
    [](const testing::TestParamInfo<ContactCase> &i) { return std::string(i.param.name); });

// the steps' pairs name every robot geom that collides with a step, so each
// of its contacts has the pairs' friction and softness, not the geoms' (catches
// a generator that forgets the thighs and shanks, or pairs them on the ideal
// robot, whose thighs and shanks a pair would collide)
TEST(Steps, PairsCoverEveryGeomThatCollides) {
  for (const char *value : {"steps", "steps:robot=ideal", "steps:height=0.02,robot=servo"}) {
    SCOPED_TRACE(value);
    const OpenedWorld opened(value);
    ASSERT_TRUE(opened.world);
    const mjModel *m = opened.world->model;
    std::vector<int> colliding;
    for (int g = 0; g < m->ngeom; ++g)
      if (m->geom_bodyid[g] != 0 && (m->geom_contype[g] | m->geom_conaffinity[g]) != 0) colliding.push_back(g);
    EXPECT_EQ(colliding.size(), std::string(value).find("ideal") != std::string::npos ? 7u : 19u);
    for (const char *step : {"step1", "step2", "step3"}) {
      const int s = mj_name2id(m, mjOBJ_GEOM, step);
      std::vector<int> paired;
      for (int p = 0; p < m->npair; ++p)
        if (m->pair_geom1[p] == s) paired.push_back(m->pair_geom2[p]);
      std::sort(paired.begin(), paired.end());
      EXPECT_EQ(paired, colliding) << step;
    }
  }
}

// --- the seeded start --------------------------------------------------------

// catches a distribution of the wrong width (degrees taken as radians, a
// half range), one-sided, or not the same for the same seed
TEST(SeededStart, OffsetsSpanTheirBoundsAndRepeat) {
  const double yaw = START_YAW_DEG * M_PI / 180.0;
  StartOffset low, high;
  low.yaw_rad = low.x_m = low.y_m = low.z_m = 1e9;
  high.yaw_rad = high.x_m = high.y_m = high.z_m = -1e9;
  for (std::uint32_t seed = 0; seed < 20000; ++seed) {
    const StartOffset o = start_offset(seed);
    low = {std::min(low.yaw_rad, o.yaw_rad), std::min(low.x_m, o.x_m), std::min(low.y_m, o.y_m),
           std::min(low.z_m, o.z_m)};
    high = {std::max(high.yaw_rad, o.yaw_rad), std::max(high.x_m, o.x_m), std::max(high.y_m, o.y_m),
            std::max(high.z_m, o.z_m)};
  }
  const struct {
    const char *what;
    double low, high, least, most;
  } spans[] = {{"yaw", low.yaw_rad, high.yaw_rad, -yaw, yaw},
               {"x", low.x_m, high.x_m, -START_SHIFT_M, START_SHIFT_M},
               {"y", low.y_m, high.y_m, -START_SHIFT_M, START_SHIFT_M},
               {"rise", low.z_m, high.z_m, 0.0, START_RISE_M}};
  for (const auto &s : spans) {
    EXPECT_GE(s.low, s.least) << s.what;
    EXPECT_LE(s.high, s.most) << s.what;
    EXPECT_LT(s.low, s.least + 0.001 * (s.most - s.least)) << s.what;
    EXPECT_GT(s.high, s.most - 0.001 * (s.most - s.least)) << s.what;
  }
  const StartOffset a = start_offset(4294967295u), b = start_offset(4294967295u), c = start_offset(4294967294u);
  EXPECT_EQ(std::vector<double>({a.yaw_rad, a.x_m, a.y_m, a.z_m}), std::vector<double>({b.yaw_rad, b.x_m, b.y_m, b.z_m}));
  EXPECT_NE(a.x_m, c.x_m);
}

// the position and orientation of a free joint at qpos address a
struct Pose {
  mjtNum p[3], q[4];
};
Pose pose0(const mjModel *m, const char *body) {
  const int b = mj_name2id(m, mjOBJ_BODY, body);
  EXPECT_GE(b, 0) << body;
  Pose pose{};
  if (b < 0) return pose;
  const mjtNum *q = m->qpos0 + m->jnt_qposadr[m->body_jntadr[b]];
  for (int i = 0; i < 3; ++i) pose.p[i] = q[i];
  for (int i = 0; i < 4; ++i) pose.q[i] = q[3 + i];
  return pose;
}

// where the payload is in the torso's frame
Pose relative(const Pose &torso, const Pose &load) {
  Pose r{};
  mjtNum inverse[4], d[3];
  mju_negQuat(inverse, torso.q);
  for (int i = 0; i < 3; ++i) d[i] = load.p[i] - torso.p[i];
  mju_rotVecQuat(r.p, d, inverse);
  mju_mulQuat(r.q, inverse, load.q);
  return r;
}

// catches a start moved without a seed, a body welded to the torso left
// behind (the weld would snap it back at the first step), the yaw turned the
// wrong way or about another point
TEST(SeededStart, MovesTheTorsoAndWhatIsWeldedToIt) {
  const std::uint32_t seed = 9;
  const OpenedWorld plain("payload", true), unseeded("payload"), seeded("payload", false, &seed);
  ASSERT_TRUE(plain.world && unseeded.world && seeded.world);
  const mjModel *p = plain.world->model, *u = unseeded.world->model, *s = seeded.world->model;
  for (int i = 0; i < p->nq; ++i) EXPECT_EQ(u->qpos0[i], p->qpos0[i]) << "no seed: qpos0[" << i << "]";

  const StartOffset o = start_offset(seed);
  const Pose before = pose0(p, ROBOT_TORSO_NAME), after = pose0(s, ROBOT_TORSO_NAME);
  EXPECT_NEAR(after.p[0], before.p[0] + o.x_m, 1e-12);
  EXPECT_NEAR(after.p[1], before.p[1] + o.y_m, 1e-12);
  EXPECT_NEAR(after.p[2], before.p[2] + o.z_m, 1e-12);
  double yaw = 0;  // of the torso, which the model starts level and facing +x
  {
    const mjtNum *q = after.q;
    yaw = std::atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3]));
  }
  EXPECT_NEAR(yaw, o.yaw_rad, 1e-12);
  const Pose held = relative(before, pose0(p, "payload")), moved = relative(after, pose0(s, "payload"));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved.p[i], held.p[i], 1e-12) << "payload position " << i;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(moved.q[i], held.q[i], 1e-12) << "payload orientation " << i;
}

struct StartCase {
  const char *name;
  const char *world;  // HEXAPOD_SIM_WORLD
  const char *seed;   // HEXAPOD_SIM_SEED, nullptr: unset
  long long moved_by; // the seed whose offset the start has, -1: none
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class Start : public testing::TestWithParam<StartCase> {};

// the state log's first row (pass, t_s, x_m, y_m, z_m, roll_deg,
// pitch_deg, yaw_deg) of a run of one step
std::vector<double> first_row(const char *world, const char *seed) {
  TempDir dir;
  EnvList env = {{"HEXAPOD_SIM_WORLD", world}, {"HEXAPOD_SIM_STEPS", "1"},
                 {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()}};
  if (seed) env.emplace_back("HEXAPOD_SIM_SEED", seed);
  const RunResult r = run_controller(dir.path, {"120"}, env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = text_lines(read_file(dir / "state.csv"));
  std::vector<double> row;
  if (lines.size() < 3) return std::vector<double>(8, NAN);
  const char *at = lines[2].c_str();
  for (int i = 0; i < 8; ++i) {
    char *end = nullptr;
    row.push_back(std::strtod(at, &end));
    at = end + 1;
  }
  return row;
}

// the state log's first row, 16 ms after the start and before the feet
// land (the robot starts 6 mm up), is the start moved by the seed's offset:
// x, y and the heading as they were, the height fallen as far as the
// unmoved robot's. Catches a world that takes no seeded start, a seed= key
// that does not move it, a start moved without a seed
TEST_P(Start, FirstRowIsTheSeedsOffset) {
  const StartCase &c = GetParam();
  static const double unmoved_height = first_row("flat", nullptr)[3];
  const std::vector<double> row = first_row(c.world, c.seed);
  const StartOffset o = c.moved_by >= 0 ? start_offset(static_cast<std::uint32_t>(c.moved_by)) : StartOffset{};
  // the GPS frame: x forward, y up, z = minus the model's y; yaw about y up.
  // 0.15 mm: the slope's gravity pulls along x by 0.1 mm in 16 ms
  EXPECT_NEAR(row[2], o.x_m, 1.5e-4);
  EXPECT_NEAR(row[4], -o.y_m, 1e-9);
  EXPECT_NEAR(row[7], o.yaw_rad * 180.0 / M_PI, 1e-6);
  EXPECT_NEAR(row[3], unmoved_height + o.z_m, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, Start,
    testing::Values(StartCase{"no_seed", "flat", nullptr, -1},
                    StartCase{"no_seed_rough", "rough", nullptr, -1},
                    StartCase{"seed", "flat", "7", 7},
                    StartCase{"largest_seed", "slope5", "4294967295", 4294967295LL},
                    StartCase{"seed_zero_ideal", "flat:robot=ideal", "0", 0},
                    StartCase{"seed_key", "rough:seed=7", nullptr, 7},
                    StartCase{"seed_of_a_model_file", HEXAPOD_SOURCE_DIR "/sim/worlds/ice.xml", "12", 12},
                    StartCase{"payload", "payload", "3", 3}),
    [](const testing::TestParamInfo<StartCase> &i) { return std::string(i.param.name); });

// --- the servo robot's whole body collides ------------------------------------

// A worlds folder of one's own beside a copy of the controller, as an
// installed tree has it (worlds/ beside the executable): its worlds are
// worlds by name, which take keys (robot=ideal), where a model file takes none
struct OwnWorldsFolder {
  TempDir dir;
  std::filesystem::path controller = dir / "hexapod_controller";
  OwnWorldsFolder() {
    std::filesystem::create_directory(dir / "worlds");
    for (const char *file : {"hexapod.xml", "hexapod_robot.xml", "ground_grid.png"})
      std::filesystem::copy_file(WORLDS + file, dir / "worlds" / file);
    std::filesystem::copy_file(HEXAPOD_CONTROLLER_PATH, controller);
  }
  // the flat world with geoms added, as worlds/NAME.xml
  void add(const std::string &name, const std::string &geoms) const {
    write_file(dir / "worlds" / (name + ".xml"),
               replaced(read_file(WORLDS + "hexapod.xml"), "</worldbody>", geoms + "\n  </worldbody>"));
  }
  // the highest x of the torso's centre over seconds at 120 degrees
  double furthest_x(const std::string &world, const char *seconds) const {
    TempDir run;
    RunOptions options;
    // the copy in place of the built controller the runner starts
    options.wrapper = {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", controller.string()};
    const RunResult r = run_controller_with(run.path, {"120"},
                                            {{"HEXAPOD_SIM_WORLD", world},
                                             {"HEXAPOD_SIM_SECONDS", seconds},
                                             {"HEXAPOD_SIM_STATE", (run / "state.csv").string()}},
                                            options);
    EXPECT_EQ(r.exit_status, 0) << world << ": " << r.err;
    const std::vector<std::string> lines = text_lines(read_file(run / "state.csv"));
    EXPECT_GT(lines.size(), 1000u) << world;
    double furthest = -1e9;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      const std::size_t a = lines[i].find(',', lines[i].find(',') + 1);  // pass,t_s,x_m,...
      furthest = std::max(furthest, std::strtod(lines[i].c_str() + a + 1, nullptr));
    }
    return furthest;
  }
};

// obstacles in the robot's path that only a thigh or shank can touch: the
// robot stands with its torso's underside 8 cm up and 6 cm either side of
// its centre line, its thighs level at 10 cm from the torso's side to 0.26 m
// out, its shanks straight down to the feet, which lift a few millimetres
struct Obstacle {
  const char *name;
  const char *geoms;
  double x;  // where the robot meets it
};
constexpr Obstacle OBSTACLES[] = {
    // two thin posts 20 cm high between the torso and the feet, at 0.6 m
    {"posts",
     "<geom type=\"cylinder\" pos=\"0.6 -0.16 0.1\" size=\"0.01 0.1\"/>"
     "<geom type=\"cylinder\" pos=\"0.6 0.16 0.1\" size=\"0.01 0.1\"/>",
     0.6},
    // a bar across the path from 4 to 7 cm up: over the lifted feet, under
    // the torso and the thighs, through the shanks
    {"hurdle", "<geom type=\"box\" pos=\"0.7 0 0.055\" size=\"0.02 0.5 0.015\"/>", 0.68},
    // a wall 6 cm high under the torso, between the feet, from 0.4 m on:
    // nothing of the robot reaches it, the whole body no more than the feet
    // and torso; the robot straddles it
    {"keel", "<geom type=\"box\" pos=\"1.5 0 0.03\" size=\"1.1 0.18 0.03\"/>", 0.4},
};

// catches thighs or shanks that touch nothing on the servo robot, that touch
// something on the ideal one (today's robot, which walks through the posts
// and the hurdle), and phantom contacts where nothing reaches (the keel), or
// of the legs with one another or the torso (no robot would walk at all)
TEST(WholeBody, ThighsAndShanksStopTheServoRobotOnly) {
  OwnWorldsFolder folder;
  for (const Obstacle &o : OBSTACLES) folder.add(o.name, o.geoms);
  const struct {
    const char *obstacle;
    const char *robot;  // the world's robot key, "" for the default (servo)
    bool stopped;
  } cases[] = {{"posts", "", true},          {"posts", ":robot=ideal", false}, {"hurdle", "", true},
               {"hurdle", ":robot=ideal", false}, {"keel", "", false},          {"keel", ":robot=ideal", false}};
  for (const auto &c : cases) {
    const Obstacle &o = *std::find_if(std::begin(OBSTACLES), std::end(OBSTACLES),
                                      [&](const Obstacle &x) { return std::string(x.name) == c.obstacle; });
    const std::string world = std::string(c.obstacle) + c.robot;
    // 24 s: 10 s of warm-up and 14 s of walking, at least 1 m of it
    const double furthest = folder.furthest_x(world, "24");
    if (c.stopped)
      EXPECT_LT(furthest, o.x - 0.05) << world;  // its front hip is 0.145 m ahead of its centre
    else
      EXPECT_GT(furthest, o.x + 0.3) << world;
  }
}

}  // namespace
