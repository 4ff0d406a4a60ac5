// Finding world files by folder and by name, and making the worlds of a
// family from their parameters.
#include "sim/world_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "sim/random.h"

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_world_name(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string file_of_name(const std::string &name) {
  return name == DEFAULT_WORLD_NAME ? DEFAULT_WORLD_FILE : name + ".xml";
}

// --- worlds made from parameters --------------------------------------------

// a number as the normalised form and the generated text write it: the
// shortest text without an exponent that reads back as the same double (a
// parameter's value is read without one: seed=1e+05 would not read back)
std::string shortest(double value) {
  char text[400];  // 0.000...1 of a value near the least double
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

// a number worked out from the parameters, to ten significant digits: the
// worlds' files write 0.0225, not the 0.022500000000000003 of 3 * 0.015 / 2
std::string derived(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

struct Key {
  const char *name;
  double low, high;
  bool whole;         // a whole number (the seed)
  const char *about;  // unit and meaning, for the refusal
  double fallback;    // the value when the key is not given; NaN: required
  double least = 0;   // when above 0: the value is 0 or at least this (low is 0)
};

constexpr double REQUIRED = NAN;
constexpr int MAX_KEYS = 2;

// the robot on the floor of the worlds beside the flat one: a plain plane and
// one light above it
constexpr const char *PLAIN_FLOOR =
    "  <worldbody>\n"
    "    <light pos=\"0 0 3\" dir=\"0 0 -1\"/>\n"
    "    <geom name=\"floor\" type=\"plane\" size=\"0 0 1\"/>\n"
    "  </worldbody>\n";
constexpr const char *ROBOT_INCLUDE = "  <include file=\"hexapod_robot.xml\"/>\n";
constexpr const char *WORLD_START = "<mujoco model=\"hexapod\">\n";
constexpr const char *WORLD_END = "</mujoco>\n";
constexpr double GRAVITY_M_S2 = 9.81;
constexpr double PI = 3.14159265358979323846;

// gravity tilted by the slope's angle towards -x, to 1e-5 m/s^2 as the slope
// files write it (slope5.xml: -0.85500 0 -9.77267)
std::string slope_text(const double *v, const ModelForm &) {
  const double a = v[0] * PI / 180.0;
  char gravity[80];
  // + 0.0: a level slope pulls along x by 0, not -0
  std::snprintf(gravity, sizeof gravity, "%.5f 0 %.5f", -GRAVITY_M_S2 * std::sin(a) + 0.0,
                -GRAVITY_M_S2 * std::cos(a));
  return std::string(WORLD_START) + "  <option gravity=\"" + gravity + "\"/>\n" + PLAIN_FLOOR + ROBOT_INCLUDE +
         WORLD_END;
}

// the rough world's height field; its elevation range (size z) is the
// highest bump, 2 cm at the least as in rough.xml, and the bumps' height is
// told to the terrain fill (sim/mujoco/terrain.h) by the numeric terrain_bump_height
std::string rough_text(const double *v, const ModelForm &) {
  const std::string height = shortest(v[0]);
  const std::string size_z = v[0] > 0.02 ? height : "0.02";
  return std::string(WORLD_START) + "  <asset>\n    <hfield name=\"terrain\" nrow=\"301\" ncol=\"401\" size=\"4 3 " +
         size_z + " 0.05\"/>\n  </asset>\n  <custom>\n    <numeric name=\"terrain_bump_height\" data=\"" + height +
         "\"/>\n  </custom>\n  <worldbody>\n    <light pos=\"0 0 3\" dir=\"0 0 -1\"/>\n"
         "    <geom name=\"floor\" type=\"hfield\" hfield=\"terrain\" pos=\"2.5 0 0\"/>\n  </worldbody>\n" +
         ROBOT_INCLUDE + WORLD_END;
}

// three steps, each a box from its edge (0.8, 1.6, 2.4 m) to 8 m ahead, each
// the height higher than the one before, with their contact pairs: the feet
// and torso, and for the servo robot, whose whole body collides, the thighs
// and shanks too (the ideal robot's touch nothing, and a pair would collide
// them whatever their collision bits)
// the robot's geoms a world's own geom pairs with: the feet and torso, and
// the servo robot's thighs and shanks
std::vector<std::string> robot_contact_geoms(const ModelForm &form) {
  std::vector<std::string> contacts;
  for (const char *leg : ROBOT_LEG_NAMES) contacts.push_back(ROBOT_FOOT_PREFIX + std::string(leg));
  contacts.emplace_back(ROBOT_TORSO_NAME);
  if (form.robot == WorldRobot::servo)
    for (const char *prefix : {ROBOT_THIGH_PREFIX, ROBOT_SHANK_PREFIX})
      for (const char *leg : ROBOT_LEG_NAMES) contacts.push_back(prefix + std::string(leg));
  return contacts;
}

std::string steps_text(const double *v, const ModelForm &form) {
  std::string boxes, pairs;
  const std::vector<std::string> contacts = robot_contact_geoms(form);
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "step" + std::to_string(k);
    const std::string half = derived(k * v[0] / 2.0);
    boxes += "    <geom name=\"" + name + "\" type=\"box\" pos=\"" + derived(4.0 + 0.4 * k) + " 0 " + half +
             "\" size=\"" + derived(4.0 - 0.4 * k) + " 1.5 " + half + "\"/>\n";
    for (const std::string &geom : contacts) pairs += "    <pair geom1=\"" + name + "\" geom2=\"" + geom + "\"/>\n";
  }
  return std::string(WORLD_START) + "  <worldbody>\n    <light pos=\"0 0 3\" dir=\"0 0 -1\"/>\n"
         "    <geom name=\"floor\" type=\"plane\" size=\"0 0 1\"/>\n" + boxes + "  </worldbody>\n" + ROBOT_INCLUDE +
         "  <contact>\n" + pairs + "  </contact>\n" + WORLD_END;
}

// a gap across the path: the floor, a box whose top is the ground, ends
// GAP_EDGE_M ahead of the start; the far side, a box named "far", begins the
// width after it; between them a pit GAP_DEPTH_M deep, its bottom a plane
// named "pit", deeper than the legs are long, so a foot or the robot that
// drops into it does not stand on its bottom with the torso at the ground's
// height. The far side and the pit have pairs with the robot as the steps
// have (the floor's are the robot's own).
constexpr double GAP_EDGE_M = 0.8;
constexpr double GAP_DEPTH_M = 0.5;
constexpr double GAP_HALF_WIDTH_Y_M = 1.5;
std::string gap_text(const double *v, const ModelForm &form) {
  const double behind = -4.0, beyond = 8.0;  // the ground's ends, x
  const double far_start = GAP_EDGE_M + v[0];
  const std::string half_y = derived(GAP_HALF_WIDTH_Y_M), half_z = derived(GAP_DEPTH_M / 2);
  std::string pairs;
  for (const char *geom : {"far", "pit"})
    for (const std::string &ours : robot_contact_geoms(form))
      pairs += "    <pair geom1=\"" + std::string(geom) + "\" geom2=\"" + ours + "\"/>\n";
  return std::string(WORLD_START) + "  <worldbody>\n    <light pos=\"0 0 3\" dir=\"0 0 -1\"/>\n" +
         "    <geom name=\"floor\" type=\"box\" pos=\"" + derived((behind + GAP_EDGE_M) / 2) + " 0 -" + half_z +
         "\" size=\"" + derived((GAP_EDGE_M - behind) / 2) + " " + half_y + " " + half_z + "\"/>\n" +
         "    <geom name=\"far\" type=\"box\" pos=\"" + derived((far_start + beyond) / 2) + " 0 -" + half_z +
         "\" size=\"" + derived((beyond - far_start) / 2) + " " + half_y + " " + half_z + "\"/>\n" +
         "    <geom name=\"pit\" type=\"plane\" pos=\"0 0 -" + derived(GAP_DEPTH_M) + "\" size=\"0 0 1\"/>\n" +
         "  </worldbody>\n" + ROBOT_INCLUDE + "  <contact>\n" + pairs + "  </contact>\n" + WORLD_END;
}

// random blocks on the ground ahead: BLOCK_COUNT boxes, block1 ... , each
// placed uniformly in x from BLOCK_FROM_M to BLOCK_TO_M and in y within
// BLOCK_HALF_SPAN_M of the path (the feet reach 0.27 m either side): 20 a
// square metre, about an eighth of the ground covered. Each is
// 4 to 12 cm along either side and as high as the rough world's bumps, from
// half the height to all of it; overlapping blocks stand as one. Drawn from
// the seed by splitmix64 started at (seed << 32) ^ BLOCK_STREAM, a stream
// apart from the rough ground's and the start's; x, y, the two sides and
// the height in that order. Each has pairs with the robot as the steps have.
constexpr int BLOCK_COUNT = 48;
constexpr double BLOCK_FROM_M = 0.6, BLOCK_TO_M = 4.0, BLOCK_HALF_SPAN_M = 0.35;
constexpr double BLOCK_LEAST_HALF_SIDE_M = 0.02, BLOCK_MOST_HALF_SIDE_M = 0.06;
constexpr std::uint64_t BLOCK_STREAM = 0x626c6f636b73;  // "blocks"
std::string blocks_text(const double *v, const ModelForm &form) {
  Random random{(static_cast<std::uint64_t>(v[1]) << 32) ^ BLOCK_STREAM};
  const std::vector<std::string> contacts = robot_contact_geoms(form);
  std::string boxes, pairs;
  for (int k = 1; k <= BLOCK_COUNT; ++k) {
    const double x = random.uniform(BLOCK_FROM_M, BLOCK_TO_M);
    const double y = random.uniform(-BLOCK_HALF_SPAN_M, BLOCK_HALF_SPAN_M);
    const double sx = random.uniform(BLOCK_LEAST_HALF_SIDE_M, BLOCK_MOST_HALF_SIDE_M);
    const double sy = random.uniform(BLOCK_LEAST_HALF_SIDE_M, BLOCK_MOST_HALF_SIDE_M);
    const double half_height = random.uniform(v[0] / 2, v[0]) / 2;
    const std::string name = "block" + std::to_string(k);
    boxes += "    <geom name=\"" + name + "\" type=\"box\" pos=\"" + derived(x) + " " + derived(y) + " " +
             derived(half_height) + "\" size=\"" + derived(sx) + " " + derived(sy) + " " + derived(half_height) +
             "\"/>\n";
    for (const std::string &geom : contacts) pairs += "    <pair geom1=\"" + name + "\" geom2=\"" + geom + "\"/>\n";
  }
  return std::string(WORLD_START) + "  <worldbody>\n    <light pos=\"0 0 3\" dir=\"0 0 -1\"/>\n"
         "    <geom name=\"floor\" type=\"plane\" size=\"0 0 1\"/>\n" + boxes + "  </worldbody>\n" + ROBOT_INCLUDE +
         "  <contact>\n" + pairs + "  </contact>\n" + WORLD_END;
}

// the sliding friction of every contact pair, read after the robot's own
// defaults (torsional and rolling friction as the rubber feet's), and the
// same for every contact, whether of a pair or of two geoms' collision bits
// (a thigh or shank of the servo robot on the floor), by the custom numeric
// that model_form_apply reads (sim/mujoco/model_form.h)
std::string ice_text(const double *v, const ModelForm &) {
  const std::string f = shortest(v[0]);
  return std::string(WORLD_START) + PLAIN_FLOOR + ROBOT_INCLUDE + "  <default>\n    <pair friction=\"" + f + " " +
         f + " 0.01 0.0001 0.0001\"/>\n  </default>\n  <custom>\n    <numeric name=\"" + CONTACT_FRICTION_NUMERIC +
         "\" data=\"" + f + "\"/>\n  </custom>\n" + WORLD_END;
}

// the block on the torso's top, welded to it; none at 0 kg (a free body
// needs a mass). MuJoCo refuses a moving body whose mass or any principal
// inertia is below mjMINVAL (1e-15): the block's least inertia is
// m (0.08^2 + 0.03^2) / 12 = 6.1e-4 m, so below 1.7e-12 kg it would not load;
// a block is at least PAYLOAD_LEAST_KG, far above that
constexpr double PAYLOAD_LEAST_KG = 0.001;
std::string payload_text(const double *v, const ModelForm &) {
  std::string load;
  if (v[0] > 0.0)
    load = "  <worldbody>\n    <body name=\"payload\" pos=\"0 0 0.152\">\n      <freejoint name=\"payload\"/>\n"
           "      <geom name=\"payload\" type=\"box\" size=\"0.06 0.04 0.015\" mass=\"" + shortest(v[0]) +
           "\" contype=\"0\" conaffinity=\"0\"\n            rgba=\"0.85 0.55 0.2 1\"/>\n    </body>\n  </worldbody>\n"
           "  <equality>\n    <weld name=\"payload\" body1=\"payload\" body2=\"torso\" solref=\"0.02 1\"/>\n"
           "  </equality>\n";
  return std::string(WORLD_START) + PLAIN_FLOOR + ROBOT_INCLUDE + load + WORLD_END;
}

struct Family {
  const char *name;
  Key keys[MAX_KEYS];
  int key_count;
  std::string (*text)(const double *values, const ModelForm &form);
};

// each family's keys: the world file of its name (slope5, rough, steps, ice,
// payload) is the family at the fallback values, byte for byte
const Family FAMILIES[] = {
    {"slope", {{"angle", -20, 20, false, "degrees, +x uphill; required", REQUIRED}}, 1, slope_text},
    {"rough",
     {{"height", 0, 0.05, false, "m, the highest bump; bumps from half of it", 0.02},
      {"seed", 0, 4294967295.0, true, "a whole number, as HEXAPOD_SIM_SEED", REQUIRED}},
     2, rough_text},
    {"steps", {{"height", 0.001, 0.05, false, "m, each step's rise", 0.015}}, 1, steps_text},
    {"ice", {{"friction", 0.05, 2, false, "sliding friction of the feet and torso", 0.4}}, 1, ice_text},
    {"payload", {{"mass", 0, 2, false, "kg, a block welded on the torso; 0: none", 0.425, PAYLOAD_LEAST_KG}}, 1,
     payload_text},
    // from a gap a foot (2.2 cm across) steps over to 1.8 leg lengths
    {"gap", {{"width", 0.005, 0.4, false, "m, the gap across the path 0.8 m ahead", 0.1}}, 1, gap_text},
    // up to half the hip height (0.106 m)
    {"blocks",
     {{"height", 0.002, 0.05, false, "m, the highest block; blocks from half of it", 0.02},
      {"seed", 0, 4294967295.0, true, "a whole number, as HEXAPOD_SIM_SEED", REQUIRED}},
     2, blocks_text},
};
// the key that is the ground's seed, read apart from the others
constexpr const char *SEED_KEY = "seed";

std::string family_keys(const Family &f) {
  std::string text;
  for (int k = 0; k < f.key_count; ++k) {
    const Key &key = f.keys[k];
    text += std::string(k ? ", " : "") + key.name + "=" + shortest(key.low) +
            (key.least > 0 ? " or " + shortest(key.least) : std::string()) + ".." + shortest(key.high) + " (" + key.about;
    if (!std::isnan(key.fallback)) text += "; default " + shortest(key.fallback);
    text += ")";
  }
  return text;
}

// a parameter's value: a decimal number (optional sign, digits, optional
// fraction; no exponent) or, for a whole key, digits only; not a nonzero
// number that reads as 0, and within the key's range. nullptr or what is
// wrong.
const char *read_value(const std::string &text, const Key &key, double &value) {
  std::size_t i = 0;
  if (!key.whole && i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0, dots = 0;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      ++digits;
    else if (text[i] == '.' && !key.whole && dots == 0)
      ++dots;
    else
      break;
  }
  if (text.empty() || i != text.size() || digits == 0)
    return key.whole ? "expected a whole number" : "expected a decimal number";
  value = std::strtod(text.c_str(), nullptr) + 0.0;  // -0 is 0
  if (value == 0.0 && text.find_first_of("123456789") != std::string::npos) return "rounds to zero";
  if (!(value >= key.low && value <= key.high)) return "out of range";
  if (value != 0.0 && std::fabs(value) < key.least) return "out of range";
  return nullptr;
}

// --- the keys every world takes: the robot's form and the contact model ----

constexpr const char *ROBOT_WORDS[] = {"servo", "ideal", nullptr};  // WorldRobot's order
constexpr const char *CONE_WORDS[] = {"pyramidal", "elliptic", nullptr};  // WorldCone's after model

// a key of ModelForm: a word of words (nullptr-ended), or a number of key's
// range; its about says its meaning and what it is when not given
struct FormKey {
  const char *const *words;
  Key key;
};

constexpr int FORM_KEY_COUNT = 7;
// in the order the label writes them
const FormKey FORM_KEYS[FORM_KEY_COUNT] = {
    {ROBOT_WORDS,
     {"robot", 0, 0, false, "servo: geared servos, torque-limited; ideal: the model's unlimited position actuators; "
      "default servo", 0}},
    {CONE_WORDS, {"cone", 0, 0, false, "the friction cone; default the robot's: elliptic, pyramidal for robot=ideal", 0}},
    // the elliptic cone's ratio: at least MuJoCo's default 1 (friction no
    // softer than the normal force), at most 100, far past the values that
    // stop slip, so that a typo (1000) is caught
    {nullptr,
     {"impratio", 1, 100, false, "frictional-to-normal impedance ratio, of the elliptic cone; default the robot's, 1",
      0}},
    // from ice at its most slippery to a grip far above rubber's 1.3
    {nullptr,
     {"friction", 0.05, 3, false, "sliding friction of every contact; default each contact's own", 0}},
    {nullptr, {"damping_scale", 0.1, 10, false, "times every joint's damping; default 1", 1}},
    {nullptr,
     {"armature_scale", 0.1, 10, false, "times every joint's armature, the motors' reflected inertia; default 1", 1}},
    {nullptr,
     {"torque_scale", 0.1, 10, false, "times the servos' stall torque, robot=servo only; default 1", 1}},
};

// "cone=pyramidal|elliptic (the friction cone; ...)", "impratio=1..100 (...)"
std::string form_key_text(const FormKey &f) {
  std::string text = f.key.name;
  text += '=';
  if (f.words != nullptr)
    for (const char *const *w = f.words; *w != nullptr; ++w) (text += w == f.words ? "" : "|") += *w;
  else
    text += shortest(f.key.low) + ".." + shortest(f.key.high);
  return text + " (" + f.key.about + ")";
}

std::string form_key_names() {
  std::string names;
  for (const FormKey &f : FORM_KEYS) names += (names.empty() ? "" : ", ") + std::string(f.key.name);
  return names;
}

// the value of form key k, or false with what is wrong
bool read_form_value(int k, const std::string &text, ModelForm &form, std::string &fault) {
  const FormKey &f = FORM_KEYS[k];
  if (f.words != nullptr) {
    int w = 0;
    while (f.words[w] != nullptr && text != f.words[w]) ++w;
    if (f.words[w] == nullptr) {
      fault = "expected " + std::string(f.words[0]) + " or " + f.words[1];
      return false;
    }
    if (k == 0) form.robot = static_cast<WorldRobot>(w);
    if (k == 1) form.cone = static_cast<WorldCone>(w + 1);
    return true;
  }
  double value = 0.0;
  if (const char *why = read_value(text, f.key, value)) {
    fault = why;
    return false;
  }
  double *fields[] = {nullptr, nullptr, &form.impratio, &form.friction, &form.damping_scale, &form.armature_scale,
                      &form.torque_scale};
  *fields[k] = value;
  return true;
}

// ",key=value" for each key of the form that is not its default, in
// FORM_KEYS' order: what the label holds after the family's keys
std::string form_label(const ModelForm &form) {
  const ModelForm plain;
  std::string text;
  if (form.robot != plain.robot) text += ",robot=" + std::string(ROBOT_WORDS[static_cast<int>(form.robot)]);
  if (form.cone != plain.cone) text += ",cone=" + std::string(CONE_WORDS[static_cast<int>(form.cone) - 1]);
  const struct {
    const char *name;
    double value, plain;
  } numbers[] = {{"impratio", form.impratio, plain.impratio},
                 {"friction", form.friction, plain.friction},
                 {"damping_scale", form.damping_scale, plain.damping_scale},
                 {"armature_scale", form.armature_scale, plain.armature_scale},
                 {"torque_scale", form.torque_scale, plain.torque_scale}};
  for (const auto &n : numbers)
    if (n.value != n.plain) text += "," + std::string(n.name) + "=" + shortest(n.value);
  return text;
}

// NAME:KEY=VALUE,... of a family (its keys and every world's), or of a world
// of the worlds folder (every world's keys only)
bool resolve_keyed(const std::string &value, const std::uint32_t *env_seed, WorldSpec &choice, std::string &error) {
  const std::string name = value.substr(0, value.find(':'));
  if (name.find('/') != std::string::npos || name.ends_with(".xml")) {
    error = "a model file takes no keys (" + value.substr(name.size() + 1) +
            "): set them in its text, or give them to a world by name (flat:cone=elliptic)";
    return false;
  }
  const Family *family = nullptr;
  for (const Family &f : FAMILIES)
    if (name == f.name) family = &f;
  const std::string folder = worlds_folder();
  if (folder.empty()) {
    error = std::string("no worlds folder was found (none holds ") + DEFAULT_WORLD_FILE + ")";
    return false;
  }
  if (family == nullptr) {
    const std::vector<std::string> names = world_names(folder);
    if (!is_world_name(name) || std::find(names.begin(), names.end(), name) == names.end()) {
      std::string known;
      for (const std::string &f : world_families()) known += (known.empty() ? "" : "; ") + f;
      error = "no family of worlds named " + name + ", nor a world of that name; the families: " + known;
      return false;
    }
  }
  const std::string takes = "; " + name + " takes " + (family ? family_keys(*family) + " and " : std::string()) +
                            "every world's " + form_key_names();
  double values[MAX_KEYS];
  bool given[MAX_KEYS] = {}, form_given[FORM_KEY_COUNT] = {};
  const int key_count = family ? family->key_count : 0;
  const std::string params = value.substr(name.size() + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(params.find(',', start), params.size());
    const std::string param = params.substr(start, end - start);
    const std::size_t eq = param.find('=');
    if (eq == std::string::npos) {
      error = "expected KEY=VALUE, not '" + param + "'" + takes;
      return false;
    }
    // a family's own key first: ice's friction is its own
    const std::string key = param.substr(0, eq), text = param.substr(eq + 1);
    int k = 0, f = 0;
    while (k < key_count && key != family->keys[k].name) ++k;
    while (k == key_count && f < FORM_KEY_COUNT && key != FORM_KEYS[f].key.name) ++f;
    if (k == key_count && f == FORM_KEY_COUNT) {
      error = "unknown key " + key + takes;
      return false;
    }
    if (k < key_count ? given[k] : form_given[f]) {
      error = key + " given twice" + takes;
      return false;
    }
    if (k < key_count) {
      const char *fault = read_value(text, family->keys[k], values[k]);
      if (fault != nullptr) {
        error = key + "=" + text + ": " + fault + takes;
        return false;
      }
      given[k] = true;
    } else {
      std::string fault;
      if (!read_form_value(f, text, choice.form, fault)) {
        error = key + "=" + text + ": " + fault + "; every world takes " + form_key_text(FORM_KEYS[f]);
        return false;
      }
      form_given[f] = true;
    }
    if (end == params.size()) break;
    start = end + 1;
  }
  if (choice.form.robot == WorldRobot::ideal && choice.form.torque_scale != ModelForm{}.torque_scale) {
    error = "torque_scale=" + shortest(choice.form.torque_scale) +
            ": the ideal robot's actuators have no stall torque (torque_scale is robot=servo's)";
    return false;
  }

  // a world of the folder: its file, and the keys that change it
  choice.named = true;
  if (family == nullptr) {
    choice.path = (fs::path(folder) / file_of_name(name)).string();
    choice.label = name;
    const std::string form = form_label(choice.form);
    if (!form.empty()) choice.label += ":" + form.substr(1);
    return true;
  }

  // a family's missing keys: the fallback, the seed from HEXAPOD_SIM_SEED
  choice.label = name;
  for (int k = 0; k < family->key_count; ++k) {
    const Key &key = family->keys[k];
    const bool seed = std::string(key.name) == SEED_KEY;
    if (seed && given[k] && env_seed != nullptr && *env_seed != values[k]) {
      error = "seed=" + shortest(values[k]) + " and HEXAPOD_SIM_SEED=" + std::to_string(*env_seed) +
              " disagree; give the seed once";
      return false;
    }
    if (!given[k] && seed) values[k] = choice.seed;
    if (!given[k] && !seed && std::isnan(key.fallback)) {
      error = std::string("no ") + key.name + "=" + takes;
      return false;
    }
    if (!given[k] && !seed) values[k] = key.fallback;
    if (seed) choice.seed = static_cast<std::uint32_t>(values[k]);
    if (seed && given[k]) choice.seed_given = true;
    choice.label += (k ? "," : ":") + std::string(key.name) + "=" + shortest(values[k]);
  }
  choice.label += form_label(choice.form);
  choice.text = family->text(values, choice.form);

  // loaded as a file of the worlds folder: the robot and textures are there
  choice.path = (fs::path(folder) / (name + ".xml")).string();
  return true;
}

// --- the files a world names -----------------------------------------------

// a file a world's text names: the element, the attribute (file, or a
// compiler's meshdir, texturedir, assetdir) and its value
struct NamedFile {
  std::string element, attribute, value;
};

// the attributes of NAMED_ATTRIBUTES of the text's elements, outside comments
// and declarations; the five predefined entities decoded
constexpr const char *NAMED_ATTRIBUTES[] = {"file", "meshdir", "texturedir", "assetdir"};

std::vector<NamedFile> named_files(const std::string &text) {
  std::vector<NamedFile> files;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = text.find("-->", i + 4);
      if (i == std::string::npos) break;
      continue;
    }
    const std::size_t close = text.find('>', i);
    if (close == std::string::npos) break;
    if (text[i + 1] == '?' || text[i + 1] == '!' || text[i + 1] == '/') {
      i = close;
      continue;
    }
    // the attributes: NAME = "VALUE" or 'VALUE'; a quoted '>' does not end the tag
    std::size_t p = i + 1;
    while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p])) && text[p] != '>' &&
           text[p] != '/')
      ++p;
    const std::string element = text.substr(i + 1, p - i - 1);
    while (p < text.size() && text[p] != '>') {
      while (p < text.size() && (std::isspace(static_cast<unsigned char>(text[p])) || text[p] == '/')) ++p;
      const std::size_t name_start = p;
      while (p < text.size() && text[p] != '=' && text[p] != '>' && !std::isspace(static_cast<unsigned char>(text[p])))
        ++p;
      const std::string name = text.substr(name_start, p - name_start);
      while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
      if (p >= text.size() || text[p] != '=') continue;
      ++p;
      while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
      if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) continue;
      const std::size_t end = text.find(text[p], p + 1);
      if (end == std::string::npos) return files;
      if (std::find(std::begin(NAMED_ATTRIBUTES), std::end(NAMED_ATTRIBUTES), name) != std::end(NAMED_ATTRIBUTES)) {
        std::string v = text.substr(p + 1, end - p - 1);
        static constexpr const char *ENTITIES[][2] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
        for (const auto &e : ENTITIES)
          for (std::size_t at = 0; (at = v.find(e[0], at)) != std::string::npos; at += 1) v.replace(at, std::string(e[0]).size(), e[1]);
        files.push_back({element, name, v});
      }
      p = end + 1;
    }
    i = p;
  }
  return files;
}

// where MuJoCo reads a file the world (or any file it includes) names: from
// memory when one of that name was given it (borrowed), else the world's
// folder and the name joined as text (an absolute name too, as MuJoCo joins
// it; nested includes also start from the world's folder)
std::string where_read(const std::string &file, const std::string &world_folder,
                       const std::vector<std::pair<std::string, std::string>> &borrowed) {
  const std::string name = fs::path(file).filename().string();
  for (const auto &[n, path] : borrowed)
    if (n == name) return path;
  return fs::path(world_folder + "/" + file).lexically_normal().string();
}

}  // namespace

std::string world_text_without_legs(const std::string &text, const bool removed[ROBOT_LEGS]) {
  std::vector<std::string> names;  // quoted, as an attribute's whole value
  for (int k = 0; k < ROBOT_LEGS; ++k) {
    if (!removed[k]) continue;
    const std::string leg = ROBOT_LEG_NAMES[k];
    for (const std::string &part : {"leg_" + leg, "hip_" + leg, "knee_" + leg, ROBOT_THIGH_PREFIX + leg,
                                    ROBOT_SHANK_PREFIX + leg, ROBOT_FOOT_PREFIX + leg, "hip_motor_" + leg,
                                    "knee_motor_" + leg})
      for (const char quote : {'"', '\''}) names.push_back(quote + part + quote);
  }
  if (names.empty()) return text;
  auto names_a_part = [&](const std::string &tag) {
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return tag.find(n) != std::string::npos; });
  };
  std::string out;
  std::size_t i = 0, kept = 0;  // text[kept, i) is yet to be copied
  // the region [from, to) cut, with the whitespace before it on its line and
  // its line end when nothing else is on that line
  auto cut = [&](std::size_t from, std::size_t to) {
    std::size_t line = from;
    while (line > kept && (text[line - 1] == ' ' || text[line - 1] == '\t')) --line;
    const bool alone = (line == 0 || text[line - 1] == '\n') && (to < text.size() && text[to] == '\n');
    out.append(text, kept, (alone ? line : from) - kept);
    kept = alone ? to + 1 : to;
  };
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) break;
      i = end + 3;
      continue;
    }
    const std::size_t close = text.find('>', i);
    if (close == std::string::npos) break;
    const std::string tag = text.substr(i, close + 1 - i);
    const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    if (tag.compare(0, 5, "<body") == 0 && !empty && names_a_part(tag)) {
      // the body and all it holds: to its own end tag
      int depth = 0;
      std::size_t j = i, end = std::string::npos;
      while ((j = text.find('<', j)) != std::string::npos) {
        const std::size_t k = text.find('>', j);
        if (k == std::string::npos) break;
        if (text.compare(j, 5, "<body") == 0 && text[k - 1] != '/') ++depth;
        if (text.compare(j, 7, "</body>") == 0 && --depth == 0) {
          end = k + 1;
          break;
        }
        j = k + 1;
      }
      if (end == std::string::npos) break;
      cut(i, end);
      i = end;
      continue;
    }
    if (empty && names_a_part(tag)) cut(i, close + 1);
    i = close + 1;
  }
  out.append(text, kept, std::string::npos);
  return out;
}

// The floor's pairs with the servo robot's thighs and shanks, the contacts
// its collision bits would make, with the same parameters: geoms of
// MuJoCo's defaults on both sides (friction 1, torsional 0.005, rolling
// 0.0001, condim 3, solref 0.02 1, the default solimp, no margin), the
// larger of the two or their even mix. Written last in the world, they come
// last among the pairs of each leg's body with the world body, where the
// contacts of its bits came, so the contacts and their order are the same.
std::string world_text_with_floor_pairs(const std::string &text) {
  const std::size_t end = text.rfind("</mujoco>");
  if (end == std::string::npos) return text;
  std::string pairs = "  <contact>\n";
  for (const char *leg : ROBOT_LEG_NAMES)
    for (const char *prefix : {ROBOT_THIGH_PREFIX, ROBOT_SHANK_PREFIX})
      pairs += std::string("    <pair geom1=\"floor\" geom2=\"") + prefix + leg +
               "\" condim=\"3\" friction=\"1 1 0.005 0.0001 0.0001\" solref=\"0.02 1\""
               " solimp=\"0.9 0.95 0.001 0.5 2\" margin=\"0\" gap=\"0\"/>\n";
  pairs += "  </contact>\n";
  return text.substr(0, end) + pairs + text.substr(end);
}

bool world_has_floor_pairs(const WorldSpec &spec) { return spec.named && spec.form.robot == WorldRobot::servo; }

std::string worlds_folder() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = exe.parent_path();
    candidates.push_back(dir / ".." / "share" / "hexapod" / "worlds");
    candidates.push_back(dir / "worlds");
  }
#ifdef HEXAPOD_SIM_WORLDS_DIR
  candidates.emplace_back(HEXAPOD_SIM_WORLDS_DIR);
#endif
  for (const fs::path &folder : candidates)
    if (is_file(folder / DEFAULT_WORLD_FILE)) return folder.lexically_normal().string();
  return "";
}

std::string default_world_path() {
  const std::string folder = worlds_folder();
  if (folder.empty()) return "";
  return (fs::path(folder) / DEFAULT_WORLD_FILE).string();
}

std::vector<std::string> world_names(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file == ROBOT_FILE || !file.ends_with(".xml") || !is_file(it->path())) continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (file == DEFAULT_WORLD_FILE)
      names.emplace_back(DEFAULT_WORLD_NAME);
    else if (is_world_name(stem) && stem != DEFAULT_WORLD_NAME)
      names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> world_families() {
  std::vector<std::string> lines;
  for (const Family &f : FAMILIES) lines.push_back(std::string(f.name) + ":" + family_keys(f));
  std::string form;
  for (const FormKey &f : FORM_KEYS) form += (form.empty() ? "" : ", ") + form_key_text(f);
  lines.push_back("every world, after its family's keys: " + form);
  return lines;
}

bool resolve_world(const std::string &value, const std::uint32_t *env_seed, WorldSpec &choice,
                   std::string &error) {
  choice = WorldSpec{};
  if (env_seed != nullptr) choice.seed = *env_seed;
  choice.seed_given = env_seed != nullptr;
  if (value == "none") return true;
  if (value.find('/') != std::string::npos || value.ends_with(".xml")) {
    // a path whose end reads as keys after a model file's name (w.xml:cone=elliptic)
    // names no file the user meant: a model file takes no keys
    const std::size_t colon = value.rfind(':');
    if (colon != std::string::npos && value.find('/', colon) == std::string::npos &&
        value.find('=', colon) != std::string::npos && value.substr(0, colon).ends_with(".xml") &&
        !is_file(value)) {
      error = "a model file takes no keys (" + value.substr(colon + 1) +
              "): set them in its text, or give them to a world by name (flat:cone=elliptic)";
      return false;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(value, ec);
    choice.path = value;
    choice.label = ec ? value : absolute.lexically_normal().string();
    return true;
  }
  if (value.find(':') != std::string::npos) return resolve_keyed(value, env_seed, choice, error);
  if (!is_world_name(value)) {
    error = "expected none, a model file (a path with '/' or ending in .xml), a world name "
            "(lowercase letters, digits, _) or NAME:KEY=VALUE,...";
    return false;
  }
  const std::string folder = worlds_folder();
  if (folder.empty()) {
    error = std::string("no worlds folder was found (none holds ") + DEFAULT_WORLD_FILE + ")";
    return false;
  }
  // only a listed name: hexapod (the flat world's file) and hexapod_robot
  // (the robot every world includes) are files there, and no world names
  const std::vector<std::string> names = world_names(folder);
  if (std::find(names.begin(), names.end(), value) == names.end()) {
    std::string known;
    for (const std::string &name : names) known += (known.empty() ? "" : ", ") + name;
    std::string families;
    for (const Family &f : FAMILIES) families += (families.empty() ? "" : ", ") + std::string(f.name) + ":...";
    error = "no world named " + value + " in " + folder + "; the worlds there: " + known + "; with parameters: " +
            families;
    return false;
  }
  choice.path = (fs::path(folder) / file_of_name(value)).string();
  choice.label = value;
  choice.named = true;
  return true;
}

bool world_borrowed_files(const std::string &text, const std::string &world_folder,
                          const std::string &fallback_folder,
                          std::vector<std::pair<std::string, std::string>> &files, std::string &error) {
  files.clear();
  std::vector<std::pair<std::string, std::string>> own;  // found beside the world: (name, path)
  for (const NamedFile &named : named_files(text)) {
    if (named.attribute != "file") continue;
    const std::string &file = named.value;
    const fs::path path(file);
    const std::string name = path.filename().string();
    std::string source;
    if (path.is_absolute())
      source = file;
    else if (!is_file(fs::path(world_folder) / path) && !fallback_folder.empty() &&
             is_file(fs::path(fallback_folder) / path))
      source = (fs::path(fallback_folder) / path).lexically_normal().string();
    if (source.empty()) {
      own.emplace_back(name, file);
      continue;
    }
    bool known = false;
    for (const auto &[n, p] : files) {
      if (n != name) continue;
      if (p != source) {
        error = "two files named " + name + " (" + p + " and " + source + "): give them other names";
        return false;
      }
      known = true;
    }
    if (!known) files.emplace_back(name, source);
  }
  for (const auto &[name, path] : own)
    for (const auto &[n, p] : files)
      if (n == name) {
        error = "two files named " + name + " (" + path + " and " + p + "): give them other names";
        return false;
      }
  return true;
}

namespace {

std::string larger_than_the_cap() { return "larger than " + std::to_string(WORLD_FILE_MAX_MB) + " MB"; }

// why a file of info may not be read for a world, "" when it may
std::string file_fault(const struct stat &info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size > WORLD_FILE_MAX_BYTES) return larger_than_the_cap();
  return "";
}

}  // namespace

std::string world_file_fault(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) != 0 ? "" : file_fault(info);
}

bool read_regular_file(const std::string &path, std::string &bytes, std::string &error) {
  bytes.clear();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string fault = file_fault(info);
  if (!fault.empty()) {
    error = path + ": " + fault;
    return false;
  }
  // the file opened is looked at again, and read to the cap at most (it may
  // have been replaced, or grow)
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  fault = fstat(fd, &info) != 0 ? std::strerror(errno) : file_fault(info);
  if (fault.empty()) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (fault.empty()) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fault = std::strerror(errno);
    if (n <= 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(WORLD_FILE_MAX_BYTES))
      fault = larger_than_the_cap();
    else
      bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!fault.empty()) {
    bytes.clear();
    error = path + ": " + fault;
    return false;
  }
  return true;
}

std::vector<WorldFileRead> world_files_read(const std::string &text, const std::string &world_folder,
                                            const std::vector<std::pair<std::string, std::string>> &borrowed) {
  std::vector<WorldFileRead> files;
  std::vector<std::string> texts = {text};
  std::vector<std::string> included;  // the includes' paths, each read once
  std::vector<std::pair<std::string, std::string>> assets;  // (element, file=) of the other files
  std::vector<std::string> asset_folders;  // a compiler's meshdir, texturedir, assetdir
  for (std::size_t t = 0; t < texts.size(); ++t)
    for (const NamedFile &named : named_files(texts[t])) {
      if (named.attribute != "file") {
        asset_folders.push_back(named.value);
        continue;
      }
      if (named.element != "include") {
        assets.emplace_back(named.element, named.value);
        continue;
      }
      const std::string path = where_read(named.value, world_folder, borrowed);
      if (std::find(included.begin(), included.end(), path) != included.end()) continue;
      included.push_back(path);
      files.push_back({"included file", path, true});
      // one that may not be read is not (a FIFO, a huge file): world_files_are_regular stops there
      std::string bytes, unread;
      if (read_regular_file(path, bytes, unread) && !bytes.empty()) texts.push_back(std::move(bytes));
    }
  // a compiler's asset folder moves where the textures, meshes and height
  // fields are read: each is then looked at wherever it may be read (beside
  // the world, below each folder named, there by its name alone too), which
  // covers the one place MuJoCo reads it
  for (const auto &[element, file] : assets) {
    files.push_back({element + " file", where_read(file, world_folder, borrowed), true});
    for (const std::string &folder : asset_folders)
      for (const std::string &name : {file, fs::path(file).filename().string()}) {
        files.push_back({element + " file", where_read(folder + "/" + name, world_folder, borrowed), false});
        if (fs::path(folder).is_absolute())
          files.push_back({element + " file", fs::path(folder + "/" + name).lexically_normal().string(), false});
      }
  }
  return files;
}

bool world_files_are_regular(const std::string &text, const std::string &world_folder,
                             const std::vector<std::pair<std::string, std::string>> &borrowed,
                             std::string &error) {
  // one that is not there is left to MuJoCo's own message
  for (const WorldFileRead &file : world_files_read(text, world_folder, borrowed))
    if (const std::string fault = world_file_fault(file.path); !fault.empty()) {
      error = file.what + " " + file.path + ": " + fault;
      return false;
    }
  return true;
}
