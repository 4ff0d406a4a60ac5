// The physics backend of a build without MuJoCo: no world can be loaded.
#include "sim/physics.h"

// Every attempt to open a world fails with a reason, so the calls that take a world are inert
// stubs that never read it.
struct PhysicsWorld {};

bool physics_available() { return false; }
std::string physics_default_model() { return ""; }

PhysicsWorld *physics_open(const WorldSource &, std::string &error, std::uint32_t, double) {
  error = "this build has no physics engine (install libmujoco-dev and rebuild)";
  return nullptr;
}
void physics_close(PhysicsWorld *) {}
// -1 is also what the MuJoCo backend returns for an unknown name.
int physics_actuator(const PhysicsWorld *, const char *) { return -1; }
bool physics_has_gps(const PhysicsWorld *) { return false; }
void physics_disable(PhysicsWorld *, int) {}
void physics_set_target(PhysicsWorld *, int, double) {}
bool physics_step(PhysicsWorld *, int, std::string &) { return true; }
// Zeros here, where the MuJoCo backend gives NaN without a GPS site.
void physics_gps(const PhysicsWorld *, double xyz[3]) { xyz[0] = xyz[1] = xyz[2] = 0.0; }
