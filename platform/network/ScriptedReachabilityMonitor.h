#pragma once
// A reachability monitor whose flags and radio technology a test sets, and
// whose changes the test announces.

#include <optional>
#include <string>

#include "platform/network/ReachabilityMonitor.h"

namespace platform::network {

class ScriptedReachabilityMonitor : public ReachabilityMonitor {
 public:
  std::optional<ReachabilityFlags> flags() override { return flags_; }
  std::optional<std::string> currentRadioAccessTechnology() override { return technology_; }
  bool startNotifier(ChangeBlock changed) override;
  void stopNotifier() override { changed_ = nullptr; }

  // nullopt: the flags cannot be read.
  void setFlags(std::optional<ReachabilityFlags> flags) { flags_ = flags; }
  void setRadioAccessTechnology(std::optional<std::string> technology) { technology_ = std::move(technology); }
  // Makes startNotifier fail.
  void setNotifierFails(bool fails) { notifierFails_ = fails; }
  // Sets the flags and, while the notifier runs, announces the change.
  void change(std::optional<ReachabilityFlags> flags);
  bool isNotifying() const { return static_cast<bool>(changed_); }

 private:
  std::optional<ReachabilityFlags> flags_ = ReachabilityFlags{0};
  std::optional<std::string> technology_;
  ChangeBlock changed_;
  bool notifierFails_ = false;
};

}  // namespace platform::network
