#pragma once
// How remote config fetches: the timeout of one fetch and the time a fetched
// config is fresh enough that another fetch answers from it, in seconds.

namespace services {

class VOVRemoteConfigSettings {
 public:
  static constexpr double kDefaultMinimumFetchInterval = 12 * 3600;
  static constexpr double kDefaultFetchTimeout = 60;

  double minimumFetchInterval() const { return minimumFetchInterval_; }
  void setMinimumFetchInterval(double seconds) { minimumFetchInterval_ = seconds; }
  // A timeout that is not a positive number means the default.
  double fetchTimeout() const { return fetchTimeout_; }
  void setFetchTimeout(double seconds) { fetchTimeout_ = seconds; }

 private:
  double minimumFetchInterval_ = kDefaultMinimumFetchInterval;
  double fetchTimeout_ = kDefaultFetchTimeout;
};

}  // namespace services
