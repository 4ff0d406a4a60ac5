// The run summary's two kinds of entry; labels padded so the '=' line up.
#include "output/summary.h"

#include "output/format.h"

void summary_write_parameters(std::FILE *stream, double omega, double phase,
                              double degrees, double tau, double k, double thresh) {
  format_write(stream, "----------------------------------------\n");
  format_write(stream, "omega  = %f\n", {omega});
  format_write(stream, "phase  = %f (%2f)\n", {phase, degrees});
  format_write(stream, "tau    = %f\n", {tau});
  format_write(stream, "k      = %f\n", {k});
  format_write(stream, "thresh = %f\n", {thresh});
  format_write(stream, "\n");
}

void summary_write_speed(std::FILE *stream, double t, double average_speed) {
  format_write(stream, " t = %3f, avSpeed = %f\n", {t, average_speed});
}
