"""The gait measures: their arithmetic (arithmetic, numpy) and the measures
of a state log (measures, the gait-measures tool). Imports hexapod.base and
hexapod.io."""
