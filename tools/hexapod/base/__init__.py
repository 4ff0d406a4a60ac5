"""The lowest layer: the robot's facts, the errors every tool reports, the
command-line plumbing and children. Standard library only; imports nothing
of the package above it."""
