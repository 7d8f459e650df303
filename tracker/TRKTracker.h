#pragma once
// A tracker: sets hit parameters and sends hits. And the dispatcher as a
// tracker sees it.

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Value.h"

namespace tracker {

class TRKDataStore;
class TRKTrackerModel;

class TRKTracker {
 public:
  virtual ~TRKTracker() = default;
  virtual void set(const std::string& parameterName, const std::optional<std::string>& value) = 0;
  virtual std::optional<std::string> get(const std::string& parameterName) = 0;
  virtual void send(const platform::Dictionary& parameters) = 0;
  virtual const std::string& name() const = 0;
  virtual bool allowIDFACollection() const = 0;
  virtual void setAllowIDFACollection(bool allow) = 0;
  virtual bool allowAdPersonalizationSignals() const = 0;
  virtual void setAllowAdPersonalizationSignals(bool allow) = 0;
};

class TRKDispatchSender {
 public:
  virtual ~TRKDispatchSender() = default;
  // A finished hit.
  virtual void queueDispatch(platform::Dictionary hit) = 0;
  // A model to be built into a hit on the tracker thread.
  virtual void queueModel(std::unique_ptr<TRKTrackerModel> model) = 0;
  virtual std::shared_ptr<TRKDataStore> dataStore() const = 0;
  virtual std::shared_ptr<platform::dispatch::Clock> clock() const = 0;
};

}  // namespace tracker
