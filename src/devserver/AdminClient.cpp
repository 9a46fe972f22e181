/*
 * Sends admin calls to a development server over HTTP: each method builds a new client for
 * baseUrl_, prefixes the call with kAdminPrefix and converts the result into an Answer.
 */
#include "devserver/AdminClient.h"

#include "devserver/DevServer.h"
#include "devserver/PushServer.h"

#include <httplib.h>

namespace norva::devserver {
namespace {

// A transport failure fills only error; any HTTP reply, error statuses included, fills status and
// body.
AdminClient::Answer answerOf(const httplib::Result& result) {
  AdminClient::Answer out;
  if (!result) {
    out.error = httplib::to_string(result.error());
    return out;
  }
  out.status = result->status;
  out.body = result->body;
  return out;
}

// Allows 5 s to connect and 30 s to read each reply.
httplib::Client clientFor(const std::string& baseUrl) {
  httplib::Client c(baseUrl);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(30, 0);
  return c;
}

}  // namespace

AdminClient::Answer AdminClient::get(const std::string& call) const {
  auto c = clientFor(baseUrl_);
  return answerOf(c.Get(std::string(kAdminPrefix) + call));
}

AdminClient::Answer AdminClient::post(const std::string& call, const Value& body) const {
  auto c = clientFor(baseUrl_);
  return answerOf(c.Post(std::string(kAdminPrefix) + call, jsonText(body), "application/json"));
}

AdminClient::Answer AdminClient::remove(const std::string& call) const {
  auto c = clientFor(baseUrl_);
  return answerOf(c.Delete(std::string(kAdminPrefix) + call));
}

}  // namespace norva::devserver
