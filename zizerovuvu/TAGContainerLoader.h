#pragma once
// Fetches the bytes of one tag container from a preview download, a fresh
// download, the copy saved from an earlier download, or the copy shipped in
// the bundle, in the order the saved copy's age decides, and reports the
// first that yields a container (or the failure) once. Also finds the
// default container among the bundle resources and reads preview links.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"
#include "zizerovuvu/TAGEnvironment.h"
#include "zizerovuvu/TAGNetReachability.h"

namespace zizerovuvu {

// A saved copy younger than this (either way) is used without a download.
inline constexpr double kTAGSavedContainerFreshness = 43'200;

class TAGContainerLoader : public std::enable_shared_from_this<TAGContainerLoader> {
 public:
  using Callback = std::function<void(std::optional<std::string> data, std::optional<std::string> errorMessage)>;

  static std::optional<std::string> defaultContainerId(const platform::Bundle& bundle);
  // A preview link ("zizerovuvu.c.<...>://preview?id=...&tagm_auth=...&tagm_preview=...").
  static void processURL(const std::string& url);
  // The stored preview query of a container, for the next load.
  static std::optional<std::string> previewQuery(const std::string& containerId);
  static void clearPreviewsForTesting();

  TAGContainerLoader(std::string containerId, Callback callback, const TAGEnvironment& environment);

  void start();
  std::filesystem::path resourceFilename() const;
  std::filesystem::path dataPath() const;
  const std::string& containerId() const { return containerId_; }

 private:
  using Strategy = std::function<void()>;
  void buildStrategies();
  void tryNextStrategy();
  void loadDataFromFile(const std::optional<std::filesystem::path>& path);
  void loadDataFromNetworkWithQuery(std::optional<std::string> query, bool saveDownload);
  void networkLoadHelperWithQuery(const std::optional<std::string>& query, bool saveDownload);
  void finish(std::optional<std::string> data, std::optional<std::string> errorMessage);

  std::string containerId_;
  Callback loadCallback_;
  TAGEnvironment environment_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::deque<Strategy> strategies_;
  std::shared_ptr<TAGNetReachability> reachability_;
};

}  // namespace zizerovuvu
