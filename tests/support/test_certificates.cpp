/*
 * Makes a two-level certificate chain with OpenSSL: a self-signed authority, then a server
 * certificate signed with the authority's key. The order matters, because the second certificate
 * takes its issuer name and authority key identifier from the first. The caller owns both keys and
 * both certificates through the returned struct.
 */
#include "support/test_certificates.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace tavrin::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context links the value to real certificates: "hash" is computed from the public key of
// `cert`, and "keyid" is read from the subject key identifier of `issuer`. X509_add_ext stores a
// copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null `issuer` makes a self-signed authority; otherwise the result is a server certificate and
// `issuer_key` must belong to `issuer`.
X509Ptr make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                  EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago, which tolerates a clock slightly behind, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last because the signature covers all fields and extensions set above. X509_sign
  // returns the signature's length, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "signing");
  return cert;
}

}  // namespace

void TestCertificates::write_ca_pem(const std::filesystem::path& path) const {
  std::FILE* out = std::fopen(path.c_str(), "w");
  check(out != nullptr, "open CA file");
  const bool written = PEM_write_X509(out, ca_cert.get()) == 1;
  // Closed before the check, so a failed write does not leave the stream open.
  std::fclose(out);
  check(written, "write CA file");
}

TestCertificates make_test_certificates() {
  TestCertificates certs;
  certs.ca_key = make_key();
  certs.ca_cert = make_cert(certs.ca_key.get(), "Tavrin ANPR test CA", 1, nullptr, nullptr);
  certs.server_key = make_key();
  certs.server_cert =
      make_cert(certs.server_key.get(), "127.0.0.1", 2, certs.ca_cert.get(), certs.ca_key.get());
  return certs;
}

}  // namespace tavrin::testing
