// Numbers below the normal range (subnormals, |x| < 2.2e-308) take the
// processor's slow path in every operation. Amounts that decay over long
// runs end there, and a long table then runs several times slower. The
// program flushes them to zero on its computing thread (the plug-ins run on
// it too), which changes no value above that magnitude.
#ifndef QOV_SUBNORMALS_H_
#define QOV_SUBNORMALS_H_

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Subnormal results become 0 and subnormal operands count as 0 in the
// calling thread from now on.
inline void flushSubnormalsToZero() {
#if defined(__SSE2__)
  const unsigned int kFlushToZero = 0x8000;     // MXCSR FTZ
  const unsigned int kDenormalsAreZero = 0x0040;  // MXCSR DAZ
  _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

#endif  // QOV_SUBNORMALS_H_
