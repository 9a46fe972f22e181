/*
 * Holds a mutex-guarded queue of faults that admin calls add and DevServer::dispatch consumes. For
 * each request, dispatch calls take() to claim the first matching fault and apply() to turn it
 * into the response. Each taken fault lowers its count and is removed when the count reaches zero.
 * kKinds is the single table both name conversions read.
 */
#include "devserver/FaultInjector.h"

#include "devserver/PushProtocol.h"
#include "devserver/PushServer.h"

namespace norva::devserver {
namespace {

struct KindName {
  Fault::Kind kind;
  const char* name;
};
// Adding a kind needs an entry here; without one, nameOf gives "?" and kindFromName never yields
// that kind.
constexpr KindName kKinds[] = {{Fault::Kind::Delay, "delay"},
                               {Fault::Kind::Garbage, "garbage"},
                               {Fault::Kind::Http500, "http500"},
                               {Fault::Kind::Drop, "drop"},
                               {Fault::Kind::SessionOver, "session-over"}};

// Not Base64 and not JSON, with bytes outside ASCII: every step of the client's
// opener has something to trip over.
constexpr char kGarbage[] = "<<\x01garbage\xff\xfe not an envelope %%ZZ==\x80>>";

}  // namespace

// The match is exact and case-sensitive, so "Delay" gives nullopt.
std::optional<Fault::Kind> Fault::kindFromName(std::string_view name) {
  for (const auto& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

const char* Fault::nameOf(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

void FaultInjector::add(Fault fault) {
  // A fault with a count below 1 is dropped silently, so a queued fault always has at least one
  // use left.
  if (fault.count < 1) return;
  MutexLock lock(mu_);
  faults_.push_back(std::move(fault));
}

void FaultInjector::clear() {
  MutexLock lock(mu_);
  faults_.clear();
}

Value FaultInjector::list() const {
  MutexLock lock(mu_);
  Value out = Value::array();
  for (const auto& f : faults_) {
    out.push_back({{"kind", Fault::nameOf(f.kind)},
                   {"count", f.count},
                   {"delayMs", f.delay.count()},
                   {"path", f.pathContains},
                   {"scope", f.allRequests ? "all" : "push"}});
  }
  return out;
}

std::optional<Fault> FaultInjector::take(const std::string& path, bool pushRequest) {
  MutexLock lock(mu_);
  // The first matching fault in queue order wins. Push-scoped faults skip other requests, and
  // pathContains is a plain substring test. The copy returned keeps the count from before the
  // decrement; for example, a count of 2 stays queued after the first take and is removed after
  // the second.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->allRequests && !pushRequest) continue;
    if (!it->pathContains.empty() && path.find(it->pathContains) == std::string::npos) continue;
    Fault taken = *it;
    if (--it->count <= 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

Response FaultInjector::apply(const Fault& fault, Response normal) {
  std::string note = std::string("fault=") + Fault::nameOf(fault.kind);
  // Delay keeps the handler's response and only adds the delay and its note. Every other kind
  // throws the normal response away, which is why dispatch passes an empty one for them.
  switch (fault.kind) {
    case Fault::Kind::Delay:
      normal.delay = fault.delay;
      normal.note += (normal.note.empty() ? "" : " ") + note;
      return normal;
    case Fault::Kind::Garbage: {
      Response r = Response::text(200, kGarbage);
      r.note = note;
      return r;
    }
    case Fault::Kind::Http500: {
      Response r = Response::text(500, "Internal Server Error\n");
      r.note = note;
      return r;
    }
    case Fault::Kind::Drop: {
      Response r;
      r.dropConnection = true;
      r.note = note;
      return r;
    }
    case Fault::Kind::SessionOver: {
      Response r = plainPushAnswer(push::kSessionOver, "session over (injected)");
      r.note = note;
      return r;
    }
  }
  // Reached only if kind holds a value outside the switch; the normal response then goes out
  // unchanged.
  return normal;
}

}  // namespace norva::devserver
