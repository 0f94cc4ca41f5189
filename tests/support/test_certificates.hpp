// Test-only certificates, made fresh in memory for each test process: a certificate
// authority and a server certificate for 127.0.0.1 signed by it. Nothing is committed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::testing {

struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct TestCertificates {
  KeyPtr ca_key;
  X509Ptr ca_cert;
  KeyPtr server_key;
  X509Ptr server_cert;  // subjectAltName IP:127.0.0.1 only (so "localhost" does not match)

  // Writes the authority's certificate as PEM, the form TAVRIN_ANPR_CA_BUNDLE expects.
  void write_ca_pem(const std::filesystem::path& path) const;
};

[[nodiscard]] TestCertificates make_test_certificates();

}  // namespace tavrin::testing
