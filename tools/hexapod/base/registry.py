"""The gait measures, one list: each measure's key in the measures object
(measures.json, gait.json: under "steady" for the steady window's), its
unit, a short label (a table's heading), its definition as a run's page
gives it and its window, the whole walk or the steady one. The measures
object's units, a run's page, the sweep's table and page and its ranking
all read it; docs/reference-gait.md defines every measure at length."""

from typing import NamedTuple

WALK = "walk"
STEADY = "steady"
# one entry per push (gait.json's recovery list)
RECOVERY = "recovery"


class Measure(NamedTuple):
    key: str
    unit: str
    label: str
    definition: str
    window: str

    @property
    def column(self):
        """its column in the sweep's table: the key, steady_KEY for the steady window's"""
        return self.key if self.window == WALK else f"steady_{self.key}"


# every key of the measures object and its unit ("1": none; "": text, a name or a note)
WALK_UNITS = {
    "net_speed": "m/s",
    "path_speed": "m/s",
    "heading_change": "deg",
    "lateral_drift": "m",
    "max_roll": "deg",
    "max_pitch": "deg",
    "min_height": "m",
    "mean_height": "m",
    "below_floor_time": "s",
    "duty_factor": "1",
    "mean_duty_factor": "1",
    "stride_frequency": "Hz",
    "stride_frequency_per_leg": "Hz",
    "stride_length": "m",
    "cost_of_transport": "1",
    "positive_work": "J",
    "mean_power": "W",
    "foot_slip": "m/s",
    "foot_slip_per_leg": "m/s",
    "walked_seconds": "s",
    "distance": "m",
    "path_length": "m",
    "mass": "kg",
    "warm_up": "s",
    "rows": "1",
    "energy_method": "",
    "switch_on": "s",
    "walk_note": "",
    "steady_note": "",
    "blocked": "",
    "missing_legs": "",
    "damage": "",
    "pushes": "",
}
STEADY_UNITS = {
    "start": "s",
    "end": "s",
    "strides": "1",
    "seconds": "s",
    "net_speed": "m/s",
    "speed": "m/s",
    "distance": "m",
    "path_length": "m",
    "heading_change": "deg",
    "lateral_drift": "m",
    "froude_number_hip_height": "1",
    "froude_number_leg_length": "1",
    "body_lengths_per_second": "1/s",
    "duty_factor": "1",
    "mean_duty_factor": "1",
    "stride_frequency": "Hz",
    "stride_frequency_per_leg": "Hz",
    "stride_period": "s",
    "stride_period_cv": "1",
    "stride_period_cv_per_leg": "1",
    "stride_length": "m",
    "stride_length_cv": "1",
    "positive_work": "J",
    "negative_work": "J",
    "positive_work_per_joint": "J",
    "negative_work_per_joint": "J",
    "mean_power": "W",
    "cost_of_transport": "1",
    "cost_of_transport_path": "1",
    "energy_per_metre": "J/m",
    "electrical_energy": "J",
    "cost_of_transport_electrical": "1",
    "electrical_energy_per_metre": "J/m",
    "static_stability": "1",
    "mean_stability_margin": "m",
    "min_stability_margin": "m",
    "fewer_than_three_feet": "1",
    "lift_phase": "deg",
    "lift_phase_spread": "deg",
    "left_right_phase": "deg",
    "neighbour_phase": "deg",
    "coordination_strength": "1",
    "wave_direction": "",
    "gait": "",
}
# the keys of each entry of the recovery list, one per push
RECOVERY_UNITS = {
    "push": "1",
    "t_s": "s",
    "end_s": "s",
    "fell": "",
    "band_strides": "1",
    "time_to_steady_s": "s",
    "heading_change_deg": "deg",
    "lateral_offset_m": "m",
    "min_stability_margin_m": "m",
    "phase_shift_deg": "deg",
}
# the keys of each entry of the touched list, one per world geom and robot geom
TOUCHED_UNITS = {
    "geom": "",
    "robot_geom": "",
    "t_s": "s",
}


def _walk(key, label, definition):
    """a measure of the whole walk, with its unit from WALK_UNITS"""
    return Measure(key, WALK_UNITS[key], label, definition, WALK)


def _steady(key, label, definition):
    """a measure of the steady window, with its unit from STEADY_UNITS"""
    return Measure(key, STEADY_UNITS[key], label, definition, STEADY)


# the whole walk's measures a run's page shows, in order
WALK_SHOWN = [
    _walk("net_speed", "net speed",
          "net forward speed: displacement along the initial heading over the walking time"),
    _walk("path_speed", "path speed",
          "path speed: length of the torso's track over the walking time"),
    _walk("distance", "distance",
          "distance walked along the initial heading"),
    _walk("heading_change", "heading change",
          "heading change, positive to the left"),
    _walk("lateral_drift", "lateral drift",
          "lateral drift from the initial heading, positive to the left"),
    _walk("max_roll", "largest roll",
          "largest roll"),
    _walk("max_pitch", "largest pitch",
          "largest pitch"),
    _walk("min_height", "lowest height",
          "lowest torso centre"),
    _walk("mean_height", "mean height",
          "mean torso centre height"),
    _walk("mean_duty_factor", "duty factor",
          "mean duty factor: share of a stride a foot is in stance (chatter filtered)"),
    _walk("stride_frequency", "stride frequency",
          "stride frequency"),
    _walk("stride_length", "stride length",
          "stride length: net speed over stride frequency"),
    _walk("cost_of_transport", "CoT",
          "cost of transport: positive actuator work over weight times distance"),
    _walk("mean_power", "mean power",
          "mean mechanical power of the actuators"),
    _walk("foot_slip", "foot slip",
          "foot slip: mean horizontal speed of a foot on the ground"),
    _walk("walked_seconds", "walking time",
          "walking time (after the warm-up)"),
]
# the steady window's measures a run's page shows, in order
STEADY_SHOWN = [
    _steady("gait", "gait",
            "gait named by its lift-off pattern"),
    _steady("net_speed", "steady net speed",
            "net forward speed along the initial heading"),
    _steady("speed", "steady path speed",
            "path speed: length of the torso's track over the window"),
    _steady("froude_number_hip_height", "Froude number (hip height)",
            "Froude number: path speed squared over gravity times the hip's height in stance, 0.106 m"),
    _steady("froude_number_leg_length", "Froude number (leg length)",
            "Froude number: path speed squared over gravity times the hip-to-foot length, 0.226 m"),
    _steady("body_lengths_per_second", "body lengths per second",
            "net speed in body lengths per second"),
    _steady("mean_duty_factor", "steady duty factor",
            "mean duty factor: share of the window a foot is in stance (chatter filtered)"),
    _steady("stride_frequency", "steady stride frequency",
            "stride frequency"),
    _steady("stride_period_cv", "stride period CV",
            "stride-to-stride variability of the feet's stride periods, touch-down to touch-down "
            "(coefficient of variation, the mean over the legs)"),
    _steady("stride_length", "steady stride length",
            "stride length"),
    _steady("stride_length_cv", "stride length CV",
            "stride-to-stride variability of the stride length (coefficient of variation)"),
    _steady("cost_of_transport", "steady CoT",
            "cost of transport along the initial heading: positive work over weight times distance"),
    _steady("cost_of_transport_path", "steady path CoT",
            "cost of transport along the path"),
    _steady("energy_per_metre", "energy per metre",
            "positive work per metre of path"),
    _steady("cost_of_transport_electrical", "steady electrical CoT",
            "electrical cost of transport: the motors' electrical energy over weight times distance"),
    _steady("electrical_energy_per_metre", "electrical energy per metre",
            "the motors' electrical energy per metre of path"),
    _steady("positive_work", "positive work",
            "positive actuator work"),
    _steady("negative_work", "negative work",
            "negative actuator work"),
    _steady("static_stability", "static stability",
            "share of the window with the centre of mass inside the support polygon"),
    _steady("mean_stability_margin", "mean stability margin",
            "mean stability margin (negative outside the polygon)"),
    _steady("min_stability_margin", "least stability margin",
            "smallest stability margin"),
    _steady("fewer_than_three_feet", "fewer than three feet",
            "share of the window with fewer than three feet down"),
    _steady("left_right_phase", "left-right phase",
            "left-right phase"),
    _steady("neighbour_phase", "neighbour phase",
            "phase of each side's rear leg after its front neighbour (the circular mean over the four pairs): "
            "the phase lag of a clean gait"),
    _steady("coordination_strength", "coordination strength",
            "1 minus the circular variance of the legs' lift phases after r0, stride to stride "
            "(the mean over the legs): 1 for a rhythm kept exactly, near 0 for phases at random"),
]


def _recovery(key, label, definition):
    """a measure of a push's recovery, with its unit from RECOVERY_UNITS"""
    return Measure(key, RECOVERY_UNITS[key], label, definition, RECOVERY)


# the measures of each push a run's page shows, in order
RECOVERY_SHOWN = [
    _recovery("t_s", "start", "the push's start: the start of the first step it acts in"),
    _recovery("end_s", "end", "the end of the last step it acts in"),
    _recovery("fell", "fell", "the torso centre went below the floor plane from the push to the next (the fall rule)"),
    _recovery("band_strides", "band strides",
              "the strides of r0 before the push that the band of the steady walk is from (3 at least, 5 at most)"),
    _recovery("time_to_steady_s", "time to steady",
              "from the push's start to the first of two strides in a row inside the band: each stride's speed "
              "within 3 sd (5 % at least) of the band's mean, each foot's touch-down within 3 circular sd "
              "(10 degrees at least) of its mean phase in r0's stride; n/a: never"),
    _recovery("heading_change_deg", "heading change",
              "the heading once recovered against the heading at the push, positive to the left"),
    _recovery("lateral_offset_m", "lateral offset",
              "the torso once recovered from the line it walked in the band's strides, positive to the left"),
    _recovery("min_stability_margin_m", "least stability margin",
              "the smallest stability margin from the push's start until the walk recovered"),
    _recovery("phase_shift_deg", "phase shift",
              "r0's lift once recovered against the band's rhythm carried on, positive: earlier (advanced)"),
]
# how many of the reference leg's strides the steady window holds: a column
# of the sweep's table, which ranks only long enough windows, not shown on a
# run's page
STEADY_STRIDES = _steady("strides", "steady strides", "the reference leg's whole strides in the steady window")
# the measures by their column in the sweep's table
BY_COLUMN = {m.column: m for m in WALK_SHOWN + STEADY_SHOWN + [STEADY_STRIDES]}

# the sweep's table over worlds: these columns after the world, seed and
# speeds, then the measures' status, then TABLE_EXTRA
TABLE = ("net_speed", "cost_of_transport", "heading_change", "mean_duty_factor")
TABLE_EXTRA = ("path_speed", "steady_net_speed", "steady_cost_of_transport", "steady_strides")
# the columns each gait of the table has its mean, least and greatest of
GAIT_STATISTICS = TABLE + ("path_speed", "steady_net_speed", "steady_cost_of_transport")
# the sweep's page: its measure columns, in order
SWEEP_PAGE = ("net_speed", "steady_net_speed", "cost_of_transport", "steady_cost_of_transport", "path_speed",
              "heading_change", "mean_duty_factor")
# the columns the gaits of a world are ranked by, each over the steady window
# only (the whole walk holds the switch-on's transient): hexapod.io.summary
RANKED = ("steady_net_speed", "steady_cost_of_transport")
