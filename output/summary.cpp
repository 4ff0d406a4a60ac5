// The run summary's two kinds of entry; labels padded so the '=' line up.
// Each entry is one record: formatted whole, then written with one write on
// the summary's append-mode descriptor, so a run ended at any instant leaves
// only whole lines, and two writers never splice each other's lines.
#include "output/summary.h"

#include <cstring>
#include <string>

#include "output/checked.h"
#include "output/format.h"

void summary_write_parameters(std::FILE *stream, double omega, double phase,
                              double degrees, double tau, double k, double thresh) {
  std::string block;
  format_append(block, "----------------------------------------\n");
  format_append(block, "omega  = %f\n", {omega});
  format_append(block, "phase  = %f (%2f)\n", {phase, degrees});
  format_append(block, "tau    = %f\n", {tau});
  format_append(block, "k      = %f\n", {k});
  format_append(block, "thresh = %f\n", {thresh});
  format_append(block, "\n");
  checked_write_record(stream, block.data(), block.size());
}

// " t = %3f, avSpeed = %f\n" on the stack, as the loop allocates nothing:
// a "%f" text is never shorter than three characters (nan, inf), so the
// width 3 never pads and format_fixed gives each field
void summary_write_speed(std::FILE *stream, double t, double average_speed) {
  static constexpr char LEAD[] = " t = ";
  static constexpr char MIDDLE[] = ", avSpeed = ";
  char line[sizeof LEAD + sizeof MIDDLE + 2 * FORMAT_FIXED_MAX];
  char *end = line;
  std::memcpy(end, LEAD, sizeof LEAD - 1);
  end = format_fixed(end + sizeof LEAD - 1, t);
  std::memcpy(end, MIDDLE, sizeof MIDDLE - 1);
  end = format_fixed(end + sizeof MIDDLE - 1, average_speed);
  *end++ = '\n';
  checked_write_record(stream, line, static_cast<std::size_t>(end - line));
}
