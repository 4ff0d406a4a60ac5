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

# A run whose steady window's net speed is below this (m/s) is blocked, not
# walking: 10 % of the slowest reference gait's on flat ground (the wave
# gait at 60 degrees, 0.0806 m/s; docs/measurement-reference-gaits.md),
# rounded down. Treading in place against an obstacle sways the torso by
# millimetres a stride, far below it.
BLOCKED_BELOW_M_S = 0.008

# Recovery from a push: the band of the steady walk before it is from the
# last BAND_STRIDES strides of the reference leg that end before the push
# (after the switch-on's first stride and after the earlier push's
# recovery), MIN_BAND_STRIDES at least. A stride is inside the band when its
# speed is within BAND_SD standard deviations of the band's mean (and at
# least SPEED_BAND_FLOOR of it) and each foot touches down within BAND_SD
# circular standard deviations of its mean phase (and at least
# PHASE_BAND_FLOOR_DEG: two touch-downs known to a 16 ms row each put about
# 6 degrees of a 2 s stride between them). The walk has recovered at the
# first of RECOVERED_STRIDES strides in a row inside it.
BAND_STRIDES = 5
MIN_BAND_STRIDES = 3
BAND_SD = 3.0
SPEED_BAND_FLOOR = 0.05
PHASE_BAND_FLOOR_DEG = 10.0
RECOVERED_STRIDES = 2
