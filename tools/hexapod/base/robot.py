"""The robot's facts as the tools use them, one place for each: its legs,
joints, motors and feet, the 16 ms step and the warm-up. They are the
controller's (controller/control.h) and the robot model's
(sim/worlds/hexapod_robot.xml); a change there is a change here, and
facts() is what a test holds against the C++ statement of them."""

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


def facts():
    """the facts the C++ side states too, by the names it prints them under"""
    return {"motors": list(MOTORS), "joints": list(JOINTS), "legs": list(LEGS), "foot_prefix": FOOT_PREFIX,
            "gps": GPS, "torso": TORSO, "step_ms": STEP_MS, "step_s": STEP_S}
