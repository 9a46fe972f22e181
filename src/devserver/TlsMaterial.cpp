/*
 * Keeps a private certificate authority and a server certificate in one folder and builds an
 * OpenSSL server context from them. prepare() sorts and dedupes the names, then reuses the stored
 * CA only if its key matches, it still has a year left and names.txt records the same names;
 * otherwise it makes a new CA. It reissues the server certificate whenever the CA is new or the
 * old certificate is expiring, was not issued by this CA, or lacks a name. The finished context
 * presents the CA together with the server certificate.
 */
#include "devserver/TlsMaterial.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace norva::devserver {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Lifetimes in days; a server certificate with fewer than kRenewDays left is reissued.
constexpr int kCaDays = 3650;
constexpr int kServerDays = 365;
constexpr int kRenewDays = 30;

// Takes the oldest queued OpenSSL error and clears the rest, so a later message is not about an
// earlier failure.
std::string openSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Returns null both when the file is missing and when it is not a PEM private key; prepare()
// treats either case as a reason to make new material.
Key loadKey(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return nullptr;
  Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return k;
}

Cert loadCert(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return nullptr;
  Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return c;
}

bool writeKey(const fs::path& file, EVP_PKEY* key) {
  // Private keys are readable by their owner only, from the moment they exist.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open applies only to a new file and is reduced by the umask, so the
  // following fchmod sets 0600 on an existing file too.
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  FILE* f = ::fdopen(fd, "wb");
  // If fdopen fails, the descriptor is still open and is closed here; on success, fclose closes
  // it.
  if (!f) {
    ::close(fd);
    return false;
  }
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose flushes, so a write error may first show there, and both steps must succeed.
  return std::fclose(f) == 0 && ok;
}

bool writeCert(const fs::path& file, X509* cert) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = PEM_write_X509(f, cert) == 1;
  return std::fclose(f) == 0 && ok;
}

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// ctx supplies the issuer and subject from which values such as "hash" and "keyid:always" are
// computed; the local extension is freed whether or not adding it succeeded.
bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate with a random serial, valid from an hour ago for `days`.
Cert newCert(EVP_PKEY* subjectKey, const std::string& commonName, int days) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Version value 2 denotes an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  // 127 random bits keep the serial positive and within the 20-octet limit for serial numbers.
  BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Norva dev server"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  return cert;
}

bool isIpv6(const std::string& a) { return a.find(':') != std::string::npos; }

// The name constraints of the CA: exactly the served names and loopback.
std::string constraintsFor(const std::vector<std::string>& hosts, const std::vector<std::string>& addresses) {
  std::string out = "critical";
  for (const auto& h : hosts) out += ",permitted;DNS:" + h;
  out += ",permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  for (const auto& a : addresses) {
    // Addresses under 127/8 and ::1 are already covered by the fixed loopback entries.
    if (a.rfind("127.", 0) == 0 || a == "::1") continue;
    // A colon marks IPv6; each remaining address is permitted as a single host with a full-length
    // mask.
    out += isIpv6(a) ? ",permitted;IP:" + a + "/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
                     : ",permitted;IP:" + a + "/255.255.255.255";
  }
  return out;
}

std::string altNamesFor(const std::vector<std::string>& hosts, const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& h : hosts) out += (out.empty() ? "DNS:" : ",DNS:") + h;
  for (const auto& a : addresses) out += (out.empty() ? "IP:" : ",IP:") + a;
  return out;
}

std::string fingerprintOf(const std::vector<std::string>& hosts, const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& h : hosts) out += "dns " + h + "\n";
  for (const auto& a : addresses) out += "ip " + a + "\n";
  return out;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when the certificate is still valid `days` from now; with days = 30, notAfter must lie more
// than thirty days ahead.
bool validFor(X509* cert, int days) {
  time_t when = std::time(nullptr) + static_cast<time_t>(days) * 86400;
  return X509_cmp_time(X509_get0_notAfter(cert), &when) > 0;
}

bool makeCa(const fs::path& dir, const std::vector<std::string>& hosts, const std::vector<std::string>& addresses,
            std::string* error) {
  Key key = newKey();
  Cert cert = key ? newCert(key.get(), "Norva dev server CA", kCaDays) : nullptr;
  if (!cert) {
    if (error) *error = "cannot make the CA: " + openSslError();
    return false;
  }
  // Self-signed: the issuer equals the subject, and the context below uses the certificate as its
  // own issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // pathlen:0 limits the CA to signing end-entity certificates, and the name constraints limit
  // which names those certificates may carry.
  bool ok = addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
            addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
            addExtension(cert.get(), &ctx, NID_name_constraints, constraintsFor(hosts, addresses)) &&
            X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok || !writeKey(dir / "ca.key", key.get()) || !writeCert(dir / "ca.pem", cert.get())) {
    if (error) *error = "cannot write the CA: " + openSslError();
    return false;
  }
  std::ofstream(dir / "names.txt") << fingerprintOf(hosts, addresses);
  return true;
}

bool makeServerCert(const fs::path& dir, X509* ca, EVP_PKEY* caKey, const std::vector<std::string>& hosts,
                    const std::vector<std::string>& addresses, std::string* error) {
  Key key = newKey();
  // The common name is the first host after sorting, or "localhost" when no host is given.
  Cert cert = key ? newCert(key.get(), hosts.empty() ? "localhost" : hosts.front(), kServerDays) : nullptr;
  if (!cert) {
    if (error) *error = "cannot make the server certificate: " + openSslError();
    return false;
  }
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
  X509V3_CTX ctx;
  // Using the CA as issuer lets "keyid:always" copy the CA's subject key identifier into the
  // authority key identifier.
  X509V3_set_ctx(&ctx, ca, cert.get(), nullptr, nullptr, 0);
  bool ok = addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
            addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
            addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
            addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
            addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always") &&
            addExtension(cert.get(), &ctx, NID_subject_alt_name, altNamesFor(hosts, addresses)) &&
            X509_sign(cert.get(), caKey, EVP_sha256()) > 0;
  if (!ok || !writeKey(dir / "server.key", key.get()) || !writeCert(dir / "server.pem", cert.get())) {
    if (error) *error = "cannot write the server certificate: " + openSslError();
    return false;
  }
  return true;
}

// Usable only if more than kRenewDays remain, the signature verifies under this CA's key, the CA
// is its issuer, and every host and address matches.
bool serverCertUsable(X509* cert, X509* ca, EVP_PKEY* caKey, const std::vector<std::string>& hosts,
                      const std::vector<std::string>& addresses) {
  if (!cert || !validFor(cert, kRenewDays)) return false;
  if (X509_verify(cert, caKey) != 1 || X509_check_issued(ca, cert) != X509_V_OK) {
    ERR_clear_error();
    return false;
  }
  for (const auto& h : hosts)
    if (X509_check_host(cert, h.c_str(), h.size(), 0, nullptr) != 1) return false;
  for (const auto& a : addresses)
    if (X509_check_ip_asc(cert, a.c_str(), 0) != 1) return false;
  return true;
}

}  // namespace

std::optional<TlsMaterial> TlsMaterial::prepare(const fs::path& dir, std::vector<std::string> hosts,
                                                std::vector<std::string> addresses, std::string* error) {
  // Sorting and deduplicating make the fingerprint independent of the order and repetition of the
  // names given.
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create " + dir.string() + ": " + ec.message();
    return std::nullopt;
  }
  TlsMaterial m;
  m.caFile_ = dir / "ca.pem";
  m.certFile_ = dir / "server.pem";

  Cert ca = loadCert(m.caFile_);
  Key caKey = loadKey(dir / "ca.key");
  // Checking the CA with kServerDays means it must outlive a 365-day server certificate issued
  // now, so the leaf never outlasts its issuer.
  bool caUsable = ca && caKey && X509_check_private_key(ca.get(), caKey.get()) == 1 &&
                  validFor(ca.get(), kServerDays) && readText(dir / "names.txt") == fingerprintOf(hosts, addresses);
  // Clears errors left by failed checks, so that later failures report their own messages.
  ERR_clear_error();
  if (!caUsable) {
    if (!makeCa(dir, hosts, addresses, error)) return std::nullopt;
    ca = loadCert(m.caFile_);
    caKey = loadKey(dir / "ca.key");
    // A new CA makes the old server certificate useless, so created_ forces a reissue below.
    m.created_ = true;
  }
  Cert server = loadCert(m.certFile_);
  Key serverKey = loadKey(dir / "server.key");
  // serverCertUsable rejects a null certificate first, so the key match only runs once a
  // certificate has been loaded.
  if (m.created_ || !serverKey || !serverCertUsable(server.get(), ca.get(), caKey.get(), hosts, addresses) ||
      X509_check_private_key(server.get(), serverKey.get()) != 1) {
    ERR_clear_error();
    if (!makeServerCert(dir, ca.get(), caKey.get(), hosts, addresses, error)) return std::nullopt;
    server = loadCert(m.certFile_);
    serverKey = loadKey(dir / "server.key");
    m.created_ = true;
  }
  // Catches files that were written but cannot be parsed back.
  if (!ca || !server || !serverKey) {
    if (error) *error = "cannot read the TLS material back: " + openSslError();
    return std::nullopt;
  }

  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) {
    if (error) *error = "cannot make a TLS context: " + openSslError();
    return std::nullopt;
  }
  // Owned from here on, so each early return frees the context.
  std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  bool ok = SSL_CTX_use_certificate(raw, server.get()) == 1 && SSL_CTX_use_PrivateKey(raw, serverKey.get()) == 1 &&
            SSL_CTX_check_private_key(raw) == 1;
  if (ok) {
    // Send the CA along, so a client that has it as trust anchor sees the whole chain.
    X509* chainCa = X509_dup(ca.get());
    // On success the context takes ownership of the copy; on failure it stays ours and is freed.
    ok = SSL_CTX_add_extra_chain_cert(raw, chainCa) == 1;
    if (!ok) X509_free(chainCa);
  }
  if (!ok) {
    if (error) *error = "cannot load the server certificate: " + openSslError();
    return std::nullopt;
  }
  m.context_ = std::move(ctx);
  return m;
}

}  // namespace norva::devserver
