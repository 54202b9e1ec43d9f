/*
 * Creates, reads and writes this device's identity with OpenSSL. Generate makes a key with newKey,
 * wraps it in a certificate from selfSigned, and fingerprints the certificate's public key.
 * FromPem parses PEM text block by block, then checks the key type and that the certificate
 * matches the key before fingerprinting it. ToPem writes the pair in the form FromPem reads. Raw
 * OpenSSL objects go into shared_ptr or BioPtr owners as soon as they exist, so early returns
 * release them. OpenSslErrorText turns failures into messages and empties OpenSSL's error queue,
 * so an old error never appears in a later message.
 */
#include "sync/identity/device_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "sync/identity/fingerprint.h"
#include "sync/identity/limits.h"

namespace lumodesk::sync {

namespace {

// The deleter that lets BioPtr free its BIO on every return path of FromPem and ToPem.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// These hand a fresh OpenSSL object to a shared_ptr whose deleter frees it, so copies of a
// DeviceIdentity share one object.
std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }
std::shared_ptr<X509> shareCert(X509* cert) { return {cert, X509_free}; }

// An EC key counts as P-256 only when its group parameter reads prime256v1. Other curves, and a
// group name that does not fit the 32-byte buffer, end in the error below.
Result<KeyType> typeOf(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "ED25519")) return KeyType::kEd25519;
  if (EVP_PKEY_is_a(key, "EC")) {
    char group[32] = {};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1 &&
        std::string_view(group, len) == "prime256v1") {
      return KeyType::kP256;
    }
  }
  return Fail("identity: unsupported key type");
}

// Any type other than kEd25519 gets an EC key on P-256; EVP_PKEY_Q_keygen returns null on failure.
Result<std::shared_ptr<EVP_PKEY>> newKey(KeyType type) {
  EVP_PKEY* key = type == KeyType::kEd25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                            : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return Fail(OpenSslErrorText("identity: key generation"));
  return shareKey(key);
}

// Each step is chained through ok, so the first failure skips the rest and ends in one error. cert
// is owned from the start, so it is freed on any failure.
Result<std::shared_ptr<X509>> selfSigned(EVP_PKEY* key, KeyType type) {
  auto cert = shareCert(X509_new());
  if (!cert) return Fail(OpenSslErrorText("identity: certificate"));
  X509* x = cert.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(OpenSslErrorText("identity: serial"));
  // Clearing the top bit keeps the big-endian number below 2^127; for example, a first byte of
  // 0xC3 becomes 0x43.
  serial[0] &= 0x7f;  // a positive INTEGER
  // The BIGNUM is only a step toward the certificate's own serial field. It is freed right after,
  // whether or not that step worked.
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  ok = ok && X509_set_version(x, X509_VERSION_3) == 1;
  // A day back: a peer whose clock is behind ours must not see a certificate from the future.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(x), -24L * 60 * 60) != nullptr;
  // RFC 5280's "no well-defined expiration date".
  ok = ok && ASN1_TIME_set_string(X509_getm_notAfter(x), "99991231235959Z") == 1;
  // Using the same name as subject and issuer makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(x);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("lumodesk"), -1, -1,
                                        0) == 1;
  ok = ok && X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, key) == 1;
  // Ed25519 signs the message itself; it takes no separate digest.
  const EVP_MD* md = type == KeyType::kEd25519 ? nullptr : EVP_sha256();
  // X509_sign returns the signature length, so any value above zero means the certificate is
  // signed.
  ok = ok && X509_sign(x, key, md) > 0;
  if (!ok) return Fail(OpenSslErrorText("identity: certificate"));
  return cert;
}

// Copies what a memory BIO holds. An empty BIO gives an empty string, which loadOrCreate treats as
// failure to write PEM.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

}  // namespace

// ERR_get_error takes only the earliest queued error, and ERR_clear_error drops the rest. A code
// with no reason text is shown as its number.
std::string OpenSslErrorText(std::string_view what, std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string reason;
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text != nullptr ? text : "error " + std::to_string(code);
  } else {
    reason = std::string(fallback);
  }
  ERR_clear_error();
  return std::string(what) + ": " + reason;
}

// Hashes the DER of the certificate's SubjectPublicKeyInfo, not the whole certificate. Given a
// null pointer, i2d allocates der itself; der is freed after hashing.
std::string CertificateFingerprint(X509* cert) {
  X509_PUBKEY* spki = cert != nullptr ? X509_get_X509_PUBKEY(cert) : nullptr;
  if (spki == nullptr) return {};
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(spki, &der);
  if (len <= 0) return {};
  std::string fp = FingerprintOfPublicKey({der, static_cast<size_t>(len)});
  OPENSSL_free(der);
  return fp;
}

DeviceIdentity::DeviceIdentity(std::shared_ptr<EVP_PKEY> key, std::shared_ptr<X509> cert,
                               KeyType type, std::string fingerprint)
    : key_(std::move(key)),
      cert_(std::move(cert)),
      type_(type),
      fingerprint_(std::move(fingerprint)) {}

// The fingerprint comes from the finished certificate, so it is exactly that of the public key the
// certificate carries.
Result<DeviceIdentity> DeviceIdentity::Generate(KeyType type) {
  auto key = newKey(type);
  if (!key) return std::unexpected(key.error());
  auto cert = selfSigned(key->get(), type);
  if (!cert) return std::unexpected(cert.error());
  std::string fp = CertificateFingerprint(cert->get());
  if (fp.empty()) return Fail(OpenSslErrorText("identity: public key"));
  return DeviceIdentity(std::move(*key), std::move(*cert), type, std::move(fp));
}

Result<DeviceIdentity> DeviceIdentity::FromPem(std::string_view pem) {
  // Bounds the text before it reaches BIO_new_mem_buf, whose length is an int.
  if (pem.size() > kMaxIdentityFileBytes) return Fail("identity: file too large");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail(OpenSslErrorText("identity"));
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  // Block by block, so that the order of the two does not matter and a third is refused.
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // PEM_read_bio returns something other than 1 at the end of the text or on a block it cannot
    // read; either way the loop ends and the checks below decide.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    const std::string type = name;
    const unsigned char* p = data;
    bool taken = false;
    // A block is taken only when it is the first of its type and its DER is consumed to the last
    // byte. A second key or certificate, any other block type, or trailing bytes leave taken false
    // and fail the whole text.
    if (type == "PRIVATE KEY" && !key) {
      EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, len);
      if (k != nullptr) key = shareKey(k);
      taken = k != nullptr && p == data + len;
    } else if (type == "CERTIFICATE" && !cert) {
      X509* c = d2i_X509(nullptr, &p, len);
      if (c != nullptr) cert = shareCert(c);
      taken = c != nullptr && p == data + len;
    }
    // The buffers PEM_read_bio allocated are freed before the verdict, so the failure return below
    // leaks none of them.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!taken) {
      ERR_clear_error();
      return Fail("identity: unexpected or malformed PEM block " + type);
    }
  }
  ERR_clear_error();  // the end of the text is queued as "no start line"
  if (!key || !cert) return Fail("identity: a private key and a certificate are both needed");
  // The type is checked after parsing, so a key of another algorithm or curve that parsed fine is
  // still refused.
  auto type = typeOf(key.get());
  if (!type) return std::unexpected(type.error());
  // X509_check_private_key compares the certificate's public key with the private key. On a
  // mismatch the queue is cleared, since the message here says enough.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail("identity: the certificate is not that of the private key");
  }
  std::string fp = CertificateFingerprint(cert.get());
  if (fp.empty()) return Fail(OpenSslErrorText("identity: public key"));
  return DeviceIdentity(std::move(key), std::move(cert), *type, std::move(fp));
}

// Writes the key as unencrypted PKCS#8 (no cipher, no password), then the certificate, into one
// memory BIO. Any failure gives an empty string, never a partial PEM.
std::string DeviceIdentity::ToPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1 ||
      PEM_write_bio_X509(bio.get(), cert_.get()) != 1) {
    ERR_clear_error();
    return {};
  }
  return bioText(bio.get());
}

std::string DeviceIdentity::ShortFingerprint() const {
  return sync::ShortFingerprint(fingerprint_);
}

}  // namespace lumodesk::sync
