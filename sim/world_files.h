// Where the stand-in finds its world files, what HEXAPOD_SIM_WORLD names, and
// the worlds made from a name and its parameters. Plain file lookups and
// text: nothing here needs the physics engine.
#ifndef HEXAPOD_SIM_WORLD_FILES_H
#define HEXAPOD_SIM_WORLD_FILES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/engine.h"

// the flat world, the default, and the file it names
inline constexpr const char *DEFAULT_WORLD_NAME = "flat";
inline constexpr const char *DEFAULT_WORLD_FILE = "hexapod.xml";
// the robot every world includes
inline constexpr const char *ROBOT_FILE = "hexapod_robot.xml";
// leg k's thigh and shank are the geoms named so + ROBOT_LEG_NAMES[k]: the
// servo robot's whole body collides (sim/mujoco/model_form.h)
inline constexpr const char *ROBOT_THIGH_PREFIX = "thigh_";
inline constexpr const char *ROBOT_SHANK_PREFIX = "shank_";
// a model's custom numeric that sets the sliding friction of every contact
// as the friction= key does, when that is not given (the ice worlds')
inline constexpr const char *CONTACT_FRICTION_NUMERIC = "contact_friction";
// the largest world file, and file a world names, that is read: MuJoCo reads
// each whole into memory, so a huge one (a sparse file of a terabyte) ended
// the run with an allocation failure. Far above what we ship (the largest
// file, hexapod_robot.xml, is 8 kB; the ground texture 2 kB).
inline constexpr long long WORLD_FILE_MAX_MB = 32;
inline constexpr long long WORLD_FILE_MAX_BYTES = WORLD_FILE_MAX_MB * 1024 * 1024;

// the worlds folder: share/hexapod/worlds of an installed tree, else worlds/
// beside the executable, else the source tree's; the first of them that
// holds the flat world. "" when none does.
std::string worlds_folder();

// the world names a folder holds, sorted: flat for hexapod.xml, N for N.xml
// (N of lowercase letters, digits and _), without the robot that every world
// includes
std::vector<std::string> world_names(const std::string &folder);

// the flat world's file in the worlds folder, used when no world is
// configured ("" when none is found)
std::string default_world_path();

// what a HEXAPOD_SIM_WORLD value selects, as a WorldSpec of sim/engine.h
// (the model's own timestep): "none" gives no path (the
// physics-free robot); a value with a '/' or ending in .xml is a model file,
// taken as it is (it takes no keys); NAME:KEY=VALUE,... is a world of a
// family made from its parameters, or a world of the worlds folder, with the
// keys every world takes (the robot's form and the contact model, into
// choice.form; world_families()); any other name is its file in the worlds
// folder. A world made from parameters is loaded under a name in the worlds
// folder, so its includes resolve there. The label is the name, a family's
// every key, then the form's keys that are not their defaults, in a fixed
// order (flat:cone=elliptic, rough:height=0.02,seed=1,robot=ideal). The seed
// is the world's own seed= key, else env_seed, else WORLD_DEFAULT_SEED;
// seed_given says whether either was given. env_seed is HEXAPOD_SIM_SEED,
// nullptr when unset: a world's seed= key that differs from it is refused.
// false with a one-line reason for a name that is not there, a bad
// parameter, or a value that is none of these.
bool resolve_world(const std::string &value, const std::uint32_t *env_seed, WorldSpec &choice,
                   std::string &error);

// A world's MJCF text without the removed legs (HEXAPOD_SIM_DAMAGE's
// leg_XN:removed, by ROBOT_LEG_NAMES index): each leg's body element
// leg_XN with all it holds, and every element without content that names
// one of its parts as an attribute's whole value (its joints hip_XN and
// knee_XN, its geoms thigh_XN, shank_XN and foot_XN, its motors
// hip_motor_XN and knee_motor_XN, or the body): the contact pairs and
// actuators of it. The text as it is when no leg is removed.
std::string world_text_without_legs(const std::string &text, const bool removed[ROBOT_LEGS]);

// a named world's text with the floor's pairs with the servo robot's thighs
// and shanks at its end: the contacts their collision bits would make there,
// alike in every parameter and in order, but through pairs, so that a world
// whose every contact is a pair collides by its pairs alone
std::string world_text_with_floor_pairs(const std::string &text);

// whether the world loads with those pairs: a named world of the servo robot
bool world_has_floor_pairs(const WorldSpec &spec);

// the families a world can be made from, each with its keys, ranges and
// units: "slope:angle=-20..20 (degrees, +x uphill; required)", one a line;
// then the keys every world takes, on one line of their own
std::vector<std::string> world_families();

// The files a world's text names (an include, a texture, any file=
// attribute) that MuJoCo would not find by itself, which it must be given by
// name (its virtual file system knows a file by its name without folders):
// an absolute path, which MuJoCo would read below the world's folder; and a
// relative one not in world_folder but in fallback_folder (a world copied
// out of the worlds folder includes the robot from there). Each as (its name
// without folders, the path to read it from). false with a one-line reason
// when two such files, or one of them and another file the world names, share
// a name.
bool world_borrowed_files(const std::string &text, const std::string &world_folder,
                          const std::string &fallback_folder,
                          std::vector<std::pair<std::string, std::string>> &files, std::string &error);

// Every file MuJoCo will read for the world, before it reads any: the
// includes of its text and, in turn, theirs, each where MuJoCo finds it
// (from memory for a borrowed name, else joined to world_folder, nested
// includes too), and the other files they name (textures, meshes, height
// fields; where a compiler's meshdir, texturedir or assetdir moves those,
// wherever they may be read then).
// MuJoCo's read of a FIFO waits for a writer, of /dev/zero never ends, of a
// huge file runs out of memory. false with "included file PATH: not a regular
// file" (or "texture file PATH: ...", or "...: larger than 32 MB") for one
// that is there and may not be read (world_file_fault); one that is not there
// is left to MuJoCo's own message.
bool world_files_are_regular(const std::string &text, const std::string &world_folder,
                             const std::vector<std::pair<std::string, std::string>> &borrowed,
                             std::string &error);

// A file MuJoCo may read for a world: what it is ("included file", or the
// element's: "texture file"), where, and whether it is the one place it is
// read from when no compiler's folder moves it (first: for an include
// always; for another file, the first of the places it may be read from)
struct WorldFileRead {
  std::string what;
  std::string path;
  bool first;
};

// the files of world_files_are_regular, in the order it looks at them: the
// includes (each once, read in turn when they may be), then each other file
// at every place it may be read from
std::vector<WorldFileRead> world_files_read(const std::string &text, const std::string &world_folder,
                                            const std::vector<std::pair<std::string, std::string>> &borrowed);

// why the file at path may not be read for a world: "not a regular file",
// "larger than 32 MB"; "" when it may, or when nothing is there
std::string world_file_fault(const std::string &path);

// a regular file's bytes, at most WORLD_FILE_MAX_BYTES of them; false with
// "PATH: REASON" ("not a regular file", "larger than 32 MB")
bool read_regular_file(const std::string &path, std::string &bytes, std::string &error);

#endif
