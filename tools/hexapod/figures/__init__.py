"""The figures: a sweep's and a walk's (plots, gnuplot) and a trace
script's (trace, Octave). Imports the layers below: base, io, gait."""
