#pragma once
// Watches whether the collection host can be reached. The platform's
// reachability is reached through a replaceable table of five functions;
// its flag word is turned into one of four statuses, and the delegate hears
// of every change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Executor.h"

namespace tracker {

enum TRKReachabilityStatus : std::int32_t {
  kTRKReachabilityUnknown = 0,
  kTRKNotReachable = 1,
  kTRKReachableViaWifi = 2,
  kTRKReachableViaCellular = 3,
};

// The platform's flag bits.
enum TRKReachabilityFlags : std::uint32_t {
  kTRKReachabilityFlagReachable = 2,
  kTRKReachabilityFlagConnectionRequired = 4,
  kTRKReachabilityFlagConnectionOnTraffic = 8,
  kTRKReachabilityFlagInterventionRequired = 16,
  kTRKReachabilityFlagConnectionOnDemand = 32,
  kTRKReachabilityFlagIsWWAN = 0x40000,
};

std::string TRKReachabilityStatusString(std::int32_t status);

using TRKReachabilityRef = void*;
using TRKReachabilityCallback = std::function<void(std::uint32_t flags)>;

// Create a reference for a host name; set its callback; schedule and
// unschedule it on a run loop (the executor where flag reports arrive);
// release it.
struct TRKReachabilityApi {
  std::function<TRKReachabilityRef(const std::string& host)> create;
  std::function<bool(TRKReachabilityRef, TRKReachabilityCallback)> setCallback;
  std::function<bool(TRKReachabilityRef, std::shared_ptr<platform::dispatch::Executor>)> schedule;
  std::function<bool(TRKReachabilityRef, std::shared_ptr<platform::dispatch::Executor>)> unschedule;
  std::function<void(TRKReachabilityRef)> release;

  // Over the platform's reachability monitor (the internet route, whatever
  // the host): reports the flags when scheduled and on every change.
  static std::shared_ptr<const TRKReachabilityApi> defaultApi();
};

class TRKReachabilityChecker;

class TRKReachabilityDelegate {
 public:
  virtual ~TRKReachabilityDelegate() = default;
  virtual void reachabilityStatusChanged(TRKReachabilityChecker& checker, std::int32_t status) = 0;
};

class TRKReachabilityChecker : public std::enable_shared_from_this<TRKReachabilityChecker> {
 public:
  // None (error "Invalid host specified.") for an empty host.
  static std::shared_ptr<TRKReachabilityChecker> create(std::weak_ptr<TRKReachabilityDelegate> delegate,
                                                        std::string host,
                                                        std::shared_ptr<platform::dispatch::Executor> runLoop);
  ~TRKReachabilityChecker();

  bool start();
  void stop();
  bool isActive() const { return reachability_ != nullptr; }

  void setDelegate(std::weak_ptr<TRKReachabilityDelegate> delegate) { delegate_ = std::move(delegate); }
  // Refused (logged) while started.
  bool setReachabilityApi(std::shared_ptr<const TRKReachabilityApi> api);
  const std::shared_ptr<const TRKReachabilityApi>& reachabilityApi() const { return api_; }

  static std::int32_t statusForFlags(std::uint32_t flags);
  void reachabilityFlagsChanged(std::uint32_t flags);

  std::int32_t reachabilityStatus() const { return status_; }
  const std::string& host() const { return host_; }

  TRKReachabilityChecker(std::string host, std::shared_ptr<platform::dispatch::Executor> runLoop);

 private:
  std::int32_t status_ = kTRKReachabilityUnknown;
  std::shared_ptr<const TRKReachabilityApi> api_;
  TRKReachabilityRef reachability_ = nullptr;
  std::string host_;
  std::weak_ptr<TRKReachabilityDelegate> delegate_;
  std::shared_ptr<platform::dispatch::Executor> runLoop_;
};

}  // namespace tracker
