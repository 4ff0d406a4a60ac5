// Boost.Odeint, the peer integrators. Its steppers copy work vectors before
// they are first written (harmless: they are written before being read),
// which GCC reports through inlining as use of uninitialised values; those
// reports are silenced for Boost's own lines only.
#ifndef HEXAPOD_BENCH_ODEINT_H
#define HEXAPOD_BENCH_ODEINT_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/numeric/odeint.hpp>
#pragma GCC diagnostic pop

#endif
