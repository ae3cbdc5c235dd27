#pragma once
// Owners for mbed TLS contexts: init in the constructor, free in the
// destructor, so no early return leaks a context or leaves key material
// behind (the free calls wipe what they held). Not copyable or movable, since
// several mbed TLS contexts point into themselves; hold one in a unique_ptr
// to move it.

#include <mbedtls/aes.h>
#include <mbedtls/arc4.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/dhm.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>

template <class Context, void (*Init)(Context *), void (*Free)(Context *)>
class PGMbedOwner {
 public:
  PGMbedOwner() { Init(&m_context); }
  ~PGMbedOwner() { Free(&m_context); }
  PGMbedOwner(const PGMbedOwner &) = delete;
  PGMbedOwner &operator=(const PGMbedOwner &) = delete;

  Context *get() { return &m_context; }
  const Context *get() const { return &m_context; }
  Context *operator->() { return &m_context; }
  const Context *operator->() const { return &m_context; }

 private:
  Context m_context;
};

using PGMpi = PGMbedOwner<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using PGDhm = PGMbedOwner<mbedtls_dhm_context, mbedtls_dhm_init, mbedtls_dhm_free>;
using PGAes = PGMbedOwner<mbedtls_aes_context, mbedtls_aes_init, mbedtls_aes_free>;
using PGSha256 = PGMbedOwner<mbedtls_sha256_context, mbedtls_sha256_init, mbedtls_sha256_free>;
using PGArc4 = PGMbedOwner<mbedtls_arc4_context, mbedtls_arc4_init, mbedtls_arc4_free>;
using PGEntropy = PGMbedOwner<mbedtls_entropy_context, mbedtls_entropy_init, mbedtls_entropy_free>;
using PGCtrDrbg = PGMbedOwner<mbedtls_ctr_drbg_context, mbedtls_ctr_drbg_init, mbedtls_ctr_drbg_free>;
