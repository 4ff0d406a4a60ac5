// The integrator comparison: our R8_RKF45 as the control loop drives it and
// Boost.Odeint's controlled dopri5 and Cash-Karp 5(4), each on the same
// workload (the network at a gait phase from y[0] = y[1] = 0.7, the rest 0,
// through 10,000 output times 0.016 s apart, both tolerances 100 sqrt(eps)),
// and a tight reference solution to measure their errors against.
#ifndef HEXAPOD_BENCH_PEERS_H
#define HEXAPOD_BENCH_PEERS_H

#include <array>
#include <cstdint>
#include <vector>

#include "cpg/cpg.h"

namespace bench {

inline constexpr int PEER_OUTPUTS = 10000;

enum class Peer { Rkf45, Dopri5, CashKarp54 };
inline constexpr Peer PEERS[] = {Peer::Rkf45, Peer::Dopri5, Peer::CashKarp54};
const char *peer_name(Peer peer);

using State = std::array<double, CPG_STATE_SIZE>;
using StateL = std::array<long double, CPG_STATE_SIZE>;

// what one run leaves: every time the integrator returned at, the state
// there, and the right-hand side evaluations it made
struct PeerRun {
  std::vector<double> times;
  std::vector<State> states;
  std::int64_t evaluations = 0;
  double end_time = 0.0;  // where the run stopped
  void clear() {
    times.clear();
    states.clear();
    evaluations = 0;
    end_time = 0.0;
  }
};

// one whole run of a peer (sets the network's parameters first). Ours is
// called as hexapod_controller calls it: each returned FLAG passed back, 4
// and 7 answered with 2, 6 with both tolerances times 1.1 and 2, the next
// output time 0.016 s after wherever it stopped, until 10,000 calls have
// returned 2. The others go through the 10,000 output times the loop's own
// sums give (t += 0.016 from 0) with integrate_times. With record false
// nothing is kept (times and states stay empty): a run to time.
void peer_run(Peer peer, double degrees, PeerRun &run, bool record);

// the reference solution at sorted times >= 0: the 17 smooth states
// (oscillator and chains, which the lift filters do not feed back into) by
// a dense-output dopri5 in long double at the given tolerance, the six lift
// filters by their exact exponential between the crossings of their
// sources, located on the dense output. The parameters are the doubles
// start-up and cpg_derivatives compute.
std::vector<StateL> reference_states(double degrees, const std::vector<double> &times,
                                     long double tolerance);

// the default tolerance of the reference
inline constexpr long double REFERENCE_TOLERANCE = 1e-16L;

// the largest |state - reference| over every time and component
double max_error(const PeerRun &run, const std::vector<StateL> &reference);

// evaluations of cpg_derivatives through the counting wrapper, since the
// process started
std::int64_t counted_evaluations();

}  // namespace bench

#endif
