"""The robot's facts as the tools use them, one place for each: its legs,
joints, motors and feet, the 16 ms step and the warm-up. They are the
controller's (controller/control.h) and the robot model's
(sim/worlds/hexapod_robot.xml), and the servos' (sim/robot.h); a change
there is a change here, and facts() is what a test holds against the C++
statement of them."""
import math

# the legs: r (right) and l (left), 0 rear, 1 middle, 2 front
LEGS = ("r0", "r1", "r2", "l0", "l1", "l2")
SIDES = {"right": ("r0", "r1", "r2"), "left": ("l0", "l1", "l2")}
# the legs as they sit on the body seen from above, front up: left front to
# rear, then right front to rear, each with its name
BODY_ORDER = (("l2", "left front"), ("l1", "left middle"), ("l0", "left rear"),
              ("r2", "right front"), ("r1", "right middle"), ("r0", "right rear"))
# the two hinges of each leg
JOINT_KINDS = ("hip", "knee")
# the twelve joints, the hips first, each kind in the order of LEGS
JOINTS = tuple(f"{kind}_{leg}" for kind in JOINT_KINDS for leg in LEGS)
# the motor table in the controller's lookup order (MOTOR_NAMES)
MOTORS = tuple(f"{kind}_motor_{leg}" for kind in JOINT_KINDS for leg in LEGS)
# leg k's foot is the model's geom FOOT_PREFIX + LEGS[k]
FOOT_PREFIX = "foot_"
FEET = tuple(FOOT_PREFIX + leg for leg in LEGS)
# the position sensor the controller reads its speed from
GPS = "gps"
# the body the video's cameras follow
TORSO = "torso"

# one control period, one stand-in step
STEP_MS = 16
STEP_S = 0.016
# the controller drives the motors only once t exceeds this (WARM_UP_TIME)
WARM_UP_S = 10.0

# The two leg lengths of the Froude numbers, from the model's legs: the hip
# and knee hinges sit in the torso's mid-plane, the thigh reaches 0.2 m out
# to the knee, the shank drops 0.095 m to the foot sphere's centre and the
# sphere's radius is 0.011 m. The hip's height above the ground in stance is
# the shank and the foot; the hip-to-foot length is the straight line from
# the hip hinge to the foot's contact point, hypot(0.2, 0.106) = 0.22635 m.
THIGH_M = 0.2
SHANK_M = 0.095
FOOT_RADIUS_M = 0.011
HIP_HEIGHT_M = SHANK_M + FOOT_RADIUS_M
HIP_TO_FOOT_M = (THIGH_M ** 2 + HIP_HEIGHT_M ** 2) ** 0.5
# the torso box's length, 2 x 0.19 m
BODY_LENGTH_M = 0.38

# The servos, as sim/robot.h states them with each figure's source: a
# class's figures at the output shaft at its supply voltage, the class of
# each kind of joint and the servos' programmed proportional gains (N m/rad).
SERVO_1_5_NM = {
    "name": "1.5 N m, 254:1, 12 V",
    "stall_torque_Nm": 1.5,
    "free_speed_rad_s": 59.0 * 2.0 * math.pi / 60.0,  # 59 rev/min
    "gear_ratio": 254.0,
    "mass_kg": 0.0546,
    "rotor_inertia_kg_m2": 1.0e-7,  # an estimate: the maker states none
    "winding_resistance_ohm": 8.0,
    "torque_constant_Nm_A": 1.0,
    "supply_V": 12.0,
    "gearbox_damping_Nm_s_rad": 0.0,
}
SERVOS = {"hip": SERVO_1_5_NM, "knee": SERVO_1_5_NM}
KP = {"hip": 45.0, "knee": 400.0}


def reflected_inertia(servo):
    """the rotor's inertia at the output shaft, J G^2 (kg m^2): the joint's armature"""
    return servo["rotor_inertia_kg_m2"] * servo["gear_ratio"] ** 2


def facts():
    """the facts the C++ side states too, by the names it prints them under"""
    return {"motors": list(MOTORS), "joints": list(JOINTS), "legs": list(LEGS), "foot_prefix": FOOT_PREFIX,
            "gps": GPS, "torso": TORSO, "step_ms": STEP_MS, "step_s": STEP_S,
            "servos": {kind: dict(SERVOS[kind], kp=KP[kind]) for kind in JOINT_KINDS}}
