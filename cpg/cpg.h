// The gait's central pattern generator: a Hopf oscillator, a six-stage lag
// chain, three antiphase chains and six lift filters (23 ODEs), and the
// module-level parameter block its derivative function reads.
#ifndef HEXAPOD_CPG_CPG_H
#define HEXAPOD_CPG_CPG_H

// number of states in the oscillator network
inline constexpr int CPG_STATE_SIZE = 23;

// the network's state: 23 doubles, indexed as below
using CpgState = double[CPG_STATE_SIZE];

// leg signals (states of the oscillator and of the chain ends)
inline constexpr int CPG_LF = 0;   // oscillator, first coordinate
inline constexpr int CPG_LM = 4;   // lag stage 3
inline constexpr int CPG_LR = 7;   // lag stage 6
inline constexpr int CPG_RF = 10;  // antiphase chain of LF, stage 3
inline constexpr int CPG_RM = 13;  // antiphase chain of LM, stage 3
inline constexpr int CPG_RR = 16;  // antiphase chain of LR, stage 3
// lift filter states, one per leg in the order LF, LM, LR, RF, RM, RR
inline constexpr int CPG_LIFT_LF = 17;
inline constexpr int CPG_LIFT_LM = 18;
inline constexpr int CPG_LIFT_LR = 19;
inline constexpr int CPG_LIFT_RF = 20;
inline constexpr int CPG_LIFT_RM = 21;
inline constexpr int CPG_LIFT_RR = 22;

// the six model parameters, all zero until cpg_set_parameters stores them
struct CpgParameters {
  double alpha;   // pull onto the limit cycle, 1/s
  double mu;      // squared radius of the limit cycle
  double omega;   // angular frequency of the oscillator, rad/s
  double tau;     // time constant of each lag stage, s
  double k;       // gain of each lag stage
  double thresh;  // level above which a leg signal drives its lift filter
};

// the numerator of the antiphase time constant: written as this literal,
// one unit in the last place below the correctly rounded sqrt(3)
inline constexpr double CPG_SQRT3_LITERAL = 1.7320508075688767;

// store the parameter block, replacing any earlier values; no checks
void cpg_set_parameters(double alpha, double mu, double omega, double tau,
                        double k, double thresh);

// the parameter block as last stored (read-only)
const CpgParameters &cpg_parameters();

// yp = f(t, y), 23 each; t is ignored (the network is autonomous)
void cpg_derivatives(double t, const double y[], double yp[]);

#endif
