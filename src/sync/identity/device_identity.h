// This device's key pair and the self-signed certificate that carries its public key into TLS.
// A device is who its key says: the fingerprint of the public key is its identity, whatever its
// name or address. The certificate is only the envelope TLS needs; nobody checks its issuer,
// names or dates.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

struct evp_pkey_st;
struct x509_st;

namespace lumodesk::sync {

enum class KeyType { kEd25519, kP256 };

// The type a new identity gets. ECDSA P-256: every TLS 1.3 stack that other platforms use signs
// and verifies it (Ed25519 certificates are missing from some), and its handshake costs about the
// same here (bench/tls_bench.cpp). Files with an Ed25519 key load all the same.
inline constexpr KeyType kDefaultKeyType = KeyType::kP256;

// An immutable key pair with its certificate. Copies share the same OpenSSL objects, which are
// never changed after construction, so copies may be used from several threads at once.
class DeviceIdentity {
 public:
  // A fresh key of the type and a certificate for it: subject and issuer "CN=lumodesk", a random
  // 128-bit serial, valid from a day before now (clocks of devices disagree) to the end of 9999.
  static Result<DeviceIdentity> Generate(KeyType type = kDefaultKeyType);
  // Reads the PEM form that ToPem writes: one private key and one certificate, in any order, the
  // certificate's public key being that of the private key. Anything else is an error.
  static Result<DeviceIdentity> FromPem(std::string_view pem);

  // The private key (unencrypted PKCS#8) followed by the certificate, both PEM.
  std::string ToPem() const;
  // The fingerprint of the public key (fingerprint.h), full and short.
  const std::string& Fingerprint() const { return fingerprint_; }
  std::string ShortFingerprint() const;
  KeyType Type() const { return type_; }

  // For the TLS contexts: the OpenSSL objects, owned by this identity.
  evp_pkey_st* Key() const { return key_.get(); }
  x509_st* Certificate() const { return cert_.get(); }

 private:
  DeviceIdentity(std::shared_ptr<evp_pkey_st> key, std::shared_ptr<x509_st> cert, KeyType type,
                 std::string fingerprint);

  std::shared_ptr<evp_pkey_st> key_;
  std::shared_ptr<x509_st> cert_;
  KeyType type_;
  std::string fingerprint_;
};

// The fingerprint of the public key in a certificate; empty when it has none that can be encoded.
std::string CertificateFingerprint(x509_st* cert);

// The text of OpenSSL's last queued error, and clears the queue: "what: reason", or "what: "
// followed by fallback when nothing is queued.
std::string OpenSslErrorText(std::string_view what, std::string_view fallback = "unknown error");

}  // namespace lumodesk::sync
