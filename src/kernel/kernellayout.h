// A fingerprint of the kernel classes that qovrun and a plug-in share.
//
// A model object is made by a plug-in and worked on by qovrun's copy of the
// kernel, so both must agree on these classes to the byte. Each side
// computes the fingerprint from the headers it was compiled with; a plug-in
// whose fingerprint differs from qovrun's was built from other kernel
// sources and is refused. Sizes catch added or removed members; raise
// kQovKernelRevision whenever a change keeps every size but moves a member
// or a virtual function.
#ifndef QOV_KERNEL_KERNELLAYOUT_H_
#define QOV_KERNEL_KERNELLAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lsodaintegrator.h"
#include "model.h"
#include "sampleutils.h"

constexpr std::uint64_t kQovKernelRevision = 1;

constexpr std::uint64_t qovFingerprintStep(std::uint64_t hash,
                                           std::uint64_t value) {
  // FNV-1a over the eight bytes of the value.
  for (int byte = 0; byte < 8; ++byte) {
    hash ^= (value >> (8 * byte)) & 0xffu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

constexpr std::uint64_t qovKernelLayout() {
  const std::uint64_t shapes[] = {
      kQovKernelRevision,
      sizeof(QovParameterHandler),
      sizeof(QovModel),
      alignof(QovModel),
      sizeof(QovParameterManager),
      sizeof(QovInitialValues),
      sizeof(QovGenericChannelTransport),
      sizeof(QovLimits),
      sizeof(QovLSODAWorkspace),
      sizeof(QovLSODAIntegrator),
      sizeof(QovRandomGenerator),
      sizeof(std::string),
      sizeof(std::vector<double>),
      sizeof(std::map<std::string, double>),
      sizeof(long double),
  };
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::uint64_t shape : shapes) hash = qovFingerprintStep(hash, shape);
  return hash;
}

#endif  // QOV_KERNEL_KERNELLAYOUT_H_
