// TlsMaterial: the dev server's private certificate authority and the server
// certificate it issues for the hosts it plays. Made with OpenSSL on first start,
// kept in the server's data folder and reused while it still covers the hosts.
// Clients are pointed at caFile(); they keep verifying certificates as usual.
//
// The CA is name-constrained to exactly those hosts and loopback, so trusting it
// cannot make a client trust anything else it might mint.
//
// Built once by DevServer at start; immutable afterwards; any thread may read it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace norva::devserver {

class TlsMaterial {
 public:
  // Loads the material under `dir` ("ca.pem", "ca.key", "server.pem",
  // "server.key"), making what is missing, expiring within 30 days, or not
  // covering `hosts` (DNS names) and `addresses` (IP literals).
  static std::optional<TlsMaterial> prepare(const std::filesystem::path& dir, std::vector<std::string> hosts,
                                            std::vector<std::string> addresses, std::string* error);

  const std::filesystem::path& caFile() const { return caFile_; }
  const std::filesystem::path& certFile() const { return certFile_; }
  // A server context with the certificate chain and key, TLS 1.2 or newer.
  std::shared_ptr<SSL_CTX> serverContext() const { return context_; }
  // True when this start made new files (a client must trust the new CA file).
  bool created() const { return created_; }

 private:
  std::filesystem::path caFile_;
  std::filesystem::path certFile_;
  std::shared_ptr<SSL_CTX> context_;
  bool created_ = false;
};

}  // namespace norva::devserver
