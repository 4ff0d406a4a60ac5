"""What the gait measures are measured by, numpy-free so that the tools
that only read measures need no numpy: the chatter of a contact flag, the
steady window's strides and the tolerance of a lift pattern."""

from ..base.robot import WARM_UP_S

# a foot's contact flag chatters at touch-down and lift-off: gaps and touches
# shorter than this (three steps) belong to the neighbouring stance or swing
CHATTER_S = 0.05
DEFAULT_WARM_UP_S = WARM_UP_S
DEFAULT_GRAVITY = 9.81

# The steady window: the strides of the reference leg, from one commanded
# lift to the next, without the first SKIP_STRIDES after the switch-on, up to
# its last lift; a walk with fewer than MIN_STEADY_STRIDES left has none.
REFERENCE_LEG = "r0"
SKIP_STRIDES = 1
MIN_STEADY_STRIDES = 2
# legs lift together when their mean lift phases are this close; a third of
# the 60 degrees between the lifts of a six-beat wave
PATTERN_TOLERANCE_DEG = 20.0
