// PushCodec: one sealed layer of the push envelope, as the server needs it —
// opening strictly (Base64, SEED under the given key, gzip; nothing else is
// accepted) and sealing (gzip, SEED, Base64, no percent-encoding). The client's
// own opener also accepts plain answers; a server must not, or any unsealed body
// would pass as a request.
//
// Implementations are stateless; any thread may call them.
#pragma once

#include "base/Log.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norva::devserver {

class PushCodec {
 public:
  virtual ~PushCodec() = default;
  // The key of the outer layer and of certification answers.
  virtual std::string defaultKey() const = 0;
  // None when the text is not one sealed layer under `key`.
  virtual std::optional<std::string> open(std::string_view base64, std::string_view key) const = 0;
  virtual std::optional<std::string> seal(std::string_view text, std::string_view key) const = 0;
  // Percent-decoding of the form value; none when it holds a broken escape.
  virtual std::optional<std::string> formDecode(std::string_view value) const = 0;
};

// The envelope code the app itself uses.
std::unique_ptr<PushCodec> makeEnvelopeCodec(Log& log);

// Most bytes an opened layer may grow to; a small hostile body cannot make the
// server allocate more.
inline constexpr size_t kMaxOpenedBytes = 8u * 1024 * 1024;

}  // namespace norva::devserver
