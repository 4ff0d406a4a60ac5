// Collisions by pairs alone: every named world collides by its contact pairs
// only, and steps exactly as it does when MuJoCo's dynamic collisions run
// too; the servo robot's thighs and shanks meet a named world's floor through
// pairs exactly as their collision bits make them meet it in a model file.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim/engine.h"
#include "sim/mujoco/world.h"
#include "sim/robot.h"
#include "sim/world_files.h"
#include "tests/run_controller.h"

namespace {

struct Opened {
  explicit Opened(const WorldSpec &spec) { world = world_open(spec, error); }
  ~Opened() { world_close(world); }
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  World *world = nullptr;
  std::string error;
};

WorldSpec named(const std::string &value) {
  WorldSpec spec;
  std::string error;
  EXPECT_TRUE(resolve_world(value, nullptr, spec, error)) << value << ": " << error;
  return spec;
}

bool robot_part(const mjModel *m, int geom) {
  const char *name = mj_id2name(m, mjOBJ_GEOM, geom);
  return name && (std::strncmp(name, ROBOT_THIGH_PREFIX, std::strlen(ROBOT_THIGH_PREFIX)) == 0 ||
                  std::strncmp(name, ROBOT_SHANK_PREFIX, std::strlen(ROBOT_SHANK_PREFIX)) == 0);
}

// Steps both worlds alike and expects them to stay bit for bit the same: the
// robot dropped 9 cm into the ground at the start, so that every part of it
// meets the floor, then a pattern of hips swinging and knees folding. Returns
// how many timesteps' contacts held a thigh or shank.
int expect_same_steps(World *a, World *b, const std::string &what) {
  const mjModel *m = a->model;
  for (World *w : {a, b}) {
    w->data->qpos[2] -= 0.09;
    mj_forward(w->model, w->data);
  }
  int motor[ROBOT_MOTORS];
  for (int i = 0; i < ROBOT_MOTORS; ++i) motor[i] = world_actuator(a, ROBOT_MOTOR_NAMES[i]);
  int touching = 0;
  for (int s = 0; s < 150; ++s) {
    const double phase = std::sin(0.05 * s);
    for (World *w : {a, b})
      for (int i = 0; i < ROBOT_MOTORS; ++i)
        if (motor[i] >= 0) world_set_target(w, motor[i], i < 6 ? 0.3 * phase : 0.6 * phase);
    std::string error_a, error_b;
    const bool ok_a = world_step(a, 16, error_a), ok_b = world_step(b, 16, error_b);
    EXPECT_EQ(ok_a, ok_b) << what << " at step " << s;
    if (!ok_a || !ok_b) break;
    EXPECT_EQ(a->data->ncon, b->data->ncon) << what << " at step " << s;
    if (std::memcmp(a->data->qpos, b->data->qpos, sizeof(mjtNum) * m->nq) != 0 ||
        std::memcmp(a->data->qvel, b->data->qvel, sizeof(mjtNum) * m->nv) != 0) {
      ADD_FAILURE() << what << ": the state differs at step " << s;
      break;
    }
    for (int c = 0; c < a->data->ncon; ++c)
      if (robot_part(m, a->data->contact[c].geom1) || robot_part(m, a->data->contact[c].geom2)) {
        ++touching;
        break;
      }
  }
  return touching;
}

// catches a named world left to dynamic collisions, a pair missing for a
// contact the bits make (the run departs from the dynamic one), or pairs
// out of the bits' order
TEST(ContactPairs, NamedWorldsCollideByPairsAloneAsDynamically) {
  const struct {
    const char *world;
    bool servo;
  } cases[] = {{"flat", true},
               {"ice", true},
               {"payload", true},
               {"rough", true},
               {"slope10", true},
               {"steps", true},
               {"gap:width=0.1", true},
               {"blocks:height=0.04,seed=3", true},
               {"rough:height=0.04,seed=2", true},
               {"flat:robot=ideal", false},
               {"steps:robot=ideal", false},
               {"blocks:height=0.04,seed=3,robot=ideal", false}};
  for (const auto &c : cases) {
    const WorldSpec spec = named(c.world);
    Opened pairs(spec), dynamic(spec);
    ASSERT_NE(pairs.world, nullptr) << c.world << ": " << pairs.error;
    ASSERT_NE(dynamic.world, nullptr) << c.world << ": " << dynamic.error;
    EXPECT_EQ(pairs.world->model->opt.collision, mjCOL_PAIR) << c.world;
    dynamic.world->model->opt.collision = mjCOL_ALL;
    const int touching = expect_same_steps(pairs.world, dynamic.world, c.world);
    // the servo robot's thighs and shanks met the ground: the pairs did work
    if (c.servo)
      EXPECT_GT(touching, 0) << c.world;
    else
      EXPECT_EQ(touching, 0) << c.world;
  }
}

// catches floor pairs whose parameters or order differ from the contacts the
// collision bits make: the flat world's file by path (no pairs for the
// thighs and shanks: their bits meet the floor) against the flat world by name
TEST(ContactPairs, FloorPairsMeetTheGroundAsTheBitsDo) {
  const WorldSpec by_name = named("flat");
  const WorldSpec by_path = world_file(default_world_path());
  Opened pairs(by_name), bits(by_path);
  ASSERT_NE(pairs.world, nullptr) << pairs.error;
  ASSERT_NE(bits.world, nullptr) << bits.error;
  EXPECT_EQ(bits.world->model->opt.collision, mjCOL_ALL);
  EXPECT_GT(expect_same_steps(pairs.world, bits.world, "flat by name and by path"), 0);
}

// a world's own geom with no pairs is collided dynamically, as before
TEST(ContactPairs, AWorldWithUnpairedGeomsCollidesDynamically) {
  TempDir dir;
  const std::string worlds = worlds_folder();
  std::filesystem::copy_file(std::filesystem::path(worlds) / "hexapod_robot.xml", dir.path / "hexapod_robot.xml");
  std::string text = read_file(std::filesystem::path(worlds) / "hexapod.xml");
  text.insert(text.find("</worldbody>"), "<geom type=\"cylinder\" pos=\"0.6 0 0.1\" size=\"0.01 0.1\"/>\n");
  write_file(dir.path / "post.xml", text);
  Opened opened(world_file((dir.path / "post.xml").string()));
  ASSERT_NE(opened.world, nullptr) << opened.error;
  EXPECT_EQ(opened.world->model->opt.collision, mjCOL_ALL);
}

}  // namespace
