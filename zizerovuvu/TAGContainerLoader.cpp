/*
 * Lines up the possible sources of one container and tries them in turn until some bytes pass the
 * format check. The list is built on the loader's queue; a strategy ends either in finish with the
 * bytes or in tryNextStrategy, which posts the following one, and an exhausted list ends in finish
 * with an error. Network strategies wait for a reachability status before they send a request,
 * whose reply is handled on the same queue. Preview links live outside the single loader, in a
 * process-wide table behind a mutex, and are looked up while the list is built.
 */
#include "zizerovuvu/TAGContainerLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Url.h"
#include "zizerovuvu/TAGContainerFormat.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
std::mutex& previewMutex() {
  static std::mutex mutex;
  return mutex;
}

// Maps a container id to its decoded preview query. Hold previewMutex for as long as the returned
// reference is used.
std::map<std::string, std::string>& previewTable() {
  static std::map<std::string, std::string> table;
  return table;
}

std::vector<std::filesystem::path> jsonResources(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // The error-code overloads keep this from throwing: a missing folder gives an empty list, and an
  // error on the way ends the scan with what was found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".json") found.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice of the first container the same on
  // each run.
  std::sort(found.begin(), found.end());
  return found;
}

// The first value of each named query item, percent-decoded.
std::map<std::string, std::string> firstQueryItems(const std::string& query) {
  std::map<std::string, std::string> items;
  std::size_t start = 0;
  // The last pair sets start to size + 1, which ends the loop. For "a=1&b" start goes 0, 4, 6 and
  // the pairs are "a=1" and "b".
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::size_t equals = pair.find('=');
    // Without an equals sign the position is npos, so substr takes the whole pair as the name and
    // the value stays empty.
    std::string name = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    auto decodedName = platform::percentDecode(name);
    auto decodedValue = platform::percentDecode(value);
    // An item whose name cannot be decoded is dropped, while a value that cannot be decoded is
    // kept raw. The first of repeated names wins: "id=A&id=B" gives A.
    if (decodedName && !items.count(*decodedName)) items[*decodedName] = decodedValue.value_or(value);
    start = end + 1;
  }
  return items;
}

std::optional<double> modificationTime(const std::filesystem::path& path, int* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = errno;
    return std::nullopt;
  }
  *error = 0;
  // Seconds since the epoch with the nanoseconds as a fraction: 12 s and 500,000,000 ns give 12.5.
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

std::optional<std::string> TAGContainerLoader::defaultContainerId(const platform::Bundle& bundle) {
  // The container subfolder wins outright; the bundle root is searched only when that folder
  // yields nothing.
  auto containers = jsonResources(bundle.root() / "container");
  if (containers.empty()) {
    for (const auto& path : jsonResources(bundle.root())) {
      // The root may hold unrelated JSON files, so the name must start with TAGM in either case.
      // Searching backwards from position 0 makes rfind a plain prefix test.
      if (platform::asciiUppercase(path.filename().string()).rfind("TAGM", 0) == 0) containers.push_back(path);
    }
    if (!containers.empty()) {
      std::string list;
      for (const auto& path : containers) list += (list.empty() ? "" : ", ") + path.filename().string();
      TAGLogger::warning(
          "Container(s) %s found at root of application bundle. Containers can be loaded more efficiently using the "
          "container subdirectory. See zizerovuvu/CONTAINER-FORMAT.md.",
          list.c_str());
    }
  }
  if (containers.empty()) return std::nullopt;
  for (std::size_t i = 1; i < containers.size(); ++i) {
    TAGLogger::warning("Extra container found, will not be loaded: %s", containers[i].filename().c_str());
  }
  // The file name without its extension is the id: with A.json and B.json the answer is "A", and B
  // has been warned about above.
  return containers.front().stem().string();
}

void TAGContainerLoader::processURL(const std::string& text) {
  TAGLogger::info("processing URL: %s", text.c_str());
  auto url = platform::URL::parse(text);
  // Scheme and host are matched by prefix, and any other URL is ignored without an error.
  if (!url || url->scheme().rfind("zizerovuvu.c.", 0) != 0 || url->host().rfind("preview", 0) != 0) return;
  const std::string query = url->query().value_or("");
  auto items = firstQueryItems(query);
  auto id = items.find("id");
  if (id == items.end() || id->second.empty()) return;
  auto auth = items.find("tagm_auth");
  auto preview = items.find("tagm_preview");
  std::lock_guard lock(previewMutex());
  // Three outcomes: with an id, a non-empty auth and a non-empty preview the query is stored; a
  // preview item that is present but empty removes the entry; anything else, such as a preview
  // without auth, leaves the table as it was.
  if (auth != items.end() && !auth->second.empty() && preview != items.end() && !preview->second.empty()) {
    TAGLogger::setLogLevel(4);
    // Stored decoded because the request encodes the query again; a raw "%20" would go out as
    // "%2520". A query that cannot be decoded is kept as it came.
    previewTable()[id->second] = platform::percentDecode(query).value_or(query);
  } else if (preview != items.end() && preview->second.empty()) {
    previewTable().erase(id->second);
  }
}

std::optional<std::string> TAGContainerLoader::previewQuery(const std::string& containerId) {
  std::lock_guard lock(previewMutex());
  auto it = previewTable().find(containerId);
  if (it == previewTable().end()) return std::nullopt;
  // Returns a copy made under the lock. The entry stays, so later loads of this container use the
  // preview too until a link removes it.
  return it->second;
}

void TAGContainerLoader::clearPreviewsForTesting() {
  std::lock_guard lock(previewMutex());
  previewTable().clear();
}

TAGContainerLoader::TAGContainerLoader(std::string containerId, Callback callback, const TAGEnvironment& environment)
    : containerId_(std::move(containerId)),
      loadCallback_(std::move(callback)),
      environment_(environment),
      queue_(environment.makeQueue("ZizErovuvuContainerLoadQueue")) {}

std::filesystem::path TAGContainerLoader::dataPath() const {
  std::filesystem::path folder = environment_.applicationSupportDirectory / "Vevuzo" / "ZizErovuvu";
  std::error_code error;
  // An existing folder is no error. A failure is just logged and the path returned all the same,
  // leaving the later read or write to fail and be handled there.
  std::filesystem::create_directories(folder, error);
  if (error) TAGLogger::error("Creating container data directory failed: %s", error.message().c_str());
  return folder;
}

std::filesystem::path TAGContainerLoader::resourceFilename() const { return dataPath() / ("v5resource" + containerId_); }

void TAGContainerLoader::start() {
  // The strong pointer keeps the loader alive until its list is built, even if the owner lets go
  // of it first.
  queue_->async([self = shared_from_this()] {
    self->buildStrategies();
    self->tryNextStrategy();
  });
}

void TAGContainerLoader::buildStrategies() {
  // The strategies are stored in the loader itself, so they capture it weakly; strong pointers
  // would keep it alive through its own list.
  std::weak_ptr<TAGContainerLoader> weak = weak_from_this();
  const std::string id = containerId_;
  auto shipped = [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    TAGLogger::info("Attempting to load default version of container %s", id.c_str());
    // Subfolder first, then the bundle root, the same order as in defaultContainerId. If both
    // miss, the empty path goes on to loadDataFromFile, which logs it and moves to the next
    // strategy.
    auto path = self->environment_.bundle.pathForResource(id, "json", "container");
    if (!path) path = self->environment_.bundle.pathForResource(id, "json");
    self->loadDataFromFile(path);
  };
  auto saved = [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    TAGLogger::info("Attempting to load saved version of container %s", id.c_str());
    self->loadDataFromFile(self->resourceFilename());
  };
  // Returns a strategy; the flag decides nothing but whether the attempt is logged. The download
  // is saved for later loads in both cases.
  auto download = [weak, id](bool announce) {
    return [weak, id, announce] {
      auto self = weak.lock();
      if (!self) return;
      if (announce) TAGLogger::info("Attempting to load container %s from network", id.c_str());
      self->loadDataFromNetworkWithQuery(std::nullopt, true);
    };
  };

  // A preview replaces the usual list. Its download is not saved, so it cannot overwrite the saved
  // copy, and if it fails the shipped container is used rather than the saved one.
  if (auto query = previewQuery(id)) {
    strategies_ = {[weak, id, query] {
                     auto self = weak.lock();
                     if (!self) return;
                     TAGLogger::info("Attempting to load preview container for %s", id.c_str());
                     self->loadDataFromNetworkWithQuery(*query, false);
                   },
                   shipped};
    return;
  }
  const std::filesystem::path savedPath = resourceFilename();
  std::error_code existsError;
  // A failed check counts as no file, since exists returns false along with the error code.
  if (!std::filesystem::exists(savedPath, existsError)) {
    strategies_ = {download(false), shipped};
    return;
  }
  int error = 0;
  auto modified = modificationTime(savedPath, &error);
  // The file is there but its age is unknown, so it is tried as if it were fresh.
  if (!modified) {
    TAGLogger::error("Retrieving container file attributes failed: %s", std::strerror(error));
    strategies_ = {saved, shipped};
    return;
  }
  // The distance counts in both directions, so a file dated in the future can be stale too. With a
  // limit of 43,200 seconds, a copy 10 hours old (36,000) is used without a download, and one 13
  // hours old (46,800) is tried only after the download fails. A difference exactly at the limit
  // is fresh.
  if (std::fabs(environment_.clock->now() - *modified) <= kTAGSavedContainerFreshness) {
    strategies_ = {saved, shipped};
  } else {
    strategies_ = {download(true), saved, shipped};
  }
}

void TAGContainerLoader::tryNextStrategy() {
  if (strategies_.empty()) {
    finish(std::nullopt, std::string("No container resources found"));
    return;
  }
  // Moved out before the pop, which destroys the deque's element. Each strategy therefore runs at
  // most once.
  Strategy next = std::move(strategies_.front());
  strategies_.pop_front();
  // Posted rather than called, so that a run of failing strategies does not nest one call inside
  // another.
  queue_->async(std::move(next));
}

void TAGContainerLoader::finish(std::optional<std::string> data, std::optional<std::string> errorMessage) {
  // Taking the callback out first makes a second finish do nothing, and the null assignment is
  // needed because a moved-from function is left unspecified. It also frees what the callback
  // captured.
  Callback callback = std::move(loadCallback_);
  loadCallback_ = nullptr;
  if (callback) callback(std::move(data), std::move(errorMessage));
}

void TAGContainerLoader::loadDataFromFile(const std::optional<std::filesystem::path>& path) {
  if (!path) {
    TAGLogger::error("Loading container resource failed: %s", "the bundle holds no such container");
    tryNextStrategy();
    return;
  }
  auto bytes = platform::readFile(*path);
  if (!bytes) {
    TAGLogger::error("Loading container resource failed: %s", bytes.error().description.c_str());
    tryNextStrategy();
    return;
  }
  std::string reason;
  // The parsed dictionary is thrown away: this is only a check, and the caller receives the
  // original text.
  if (!TAGContainerFormat::parse(*bytes, &reason)) {
    TAGLogger::error("Loading container resource failed: %s is not a container (%s)", path->c_str(), reason.c_str());
    tryNextStrategy();
    return;
  }
  finish(std::move(*bytes), std::nullopt);
}

void TAGContainerLoader::loadDataFromNetworkWithQuery(std::optional<std::string> query, bool saveDownload) {
  std::weak_ptr<TAGContainerLoader> weak = weak_from_this();
  auto reachability = std::make_shared<TAGNetReachability>(
      environment_.containerHost(),
      [weak, query, saveDownload](unsigned status) {
        auto self = weak.lock();
        if (!self) return;
        // One status is enough for an attempt. The watcher is taken out and stopped before acting
        // on it, because a further status would start another request or use up another strategy.
        if (auto watcher = std::move(self->reachability_)) watcher->stop();
        if (status == kTAGNetworkStatusReachable || status == kTAGNetworkStatusReachableViaCellular) {
          self->networkLoadHelperWithQuery(query, saveDownload);
        } else {
          TAGLogger::info("Network not reachable while loading container %s", self->containerId_.c_str());
          self->tryNextStrategy();
        }
      },
      queue_, environment_.reachabilityFlags);
  // Must come before start: the callback looks for the watcher in this member, and the member
  // keeps it alive while it waits.
  reachability_ = reachability;
  if (!reachability->start()) {
    // A watcher that cannot start would never report: count it as no network.
    reachability->setReachabilityStatus(kTAGNetworkStatusNotReachable);
  }
}

void TAGContainerLoader::networkLoadHelperWithQuery(const std::optional<std::string>& query, bool saveDownload) {
  platform::network::HttpRequest request;
  // A preview query already holds its own id and goes out whole, so its separators must survive
  // the encoding. Otherwise the query is just the container id, encoded as a single value.
  request.url = environment_.containerEndpoint + "/tagm/ios?" +
                (query ? platform::percentEncode(*query, platform::CharacterSet::urlQueryAllowed())
                       : "id=" + platform::percentEncode(containerId_, platform::CharacterSet::urlQueryValueAllowed()));
  request.timeoutSeconds = 30;
  request.maxBodyBytes = platform::network::kMaxDocumentBodyBytes;
  // Held strongly by the reply handler, so the loader lives until the request is answered.
  auto self = shared_from_this();
  std::string started = environment_.httpClient
                            ? environment_.httpClient->send(
                                  std::move(request), queue_,
                                  [self, saveDownload](std::optional<platform::network::HttpResponse> response,
                                                       platform::Data body, std::optional<platform::Error> error) {
                                    if (error || !response) {
                                      TAGLogger::error("Fetching container from network failed: %s",
                                                       error ? error->description.c_str() : "no response");
                                      self->tryNextStrategy();
                                      return;
                                    }
                                    const int status = response->statusCode;
                                    // An empty body counts as a failure even with status 200, and
                                    // so does any status outside 200 to 299.
                                    if (status < 200 || status > 299 || body.empty()) {
                                      TAGLogger::warning("Can not retrieve container from network. Response: %ld",
                                                         static_cast<long>(status));
                                      self->tryNextStrategy();
                                      return;
                                    }
                                    std::string bytes(body.begin(), body.end());
                                    std::string reason;
                                    // Checked before saving, so that a reply that is not a
                                    // container never replaces a good saved copy.
                                    if (!TAGContainerFormat::parse(bytes, &reason)) {
                                      TAGLogger::warning("Downloaded container is not a container (%s); not used",
                                                         reason.c_str());
                                      self->tryNextStrategy();
                                      return;
                                    }
                                    // A failed save costs only the cached copy, so the load still
                                    // succeeds. It has to happen before finish, which moves the
                                    // bytes away.
                                    if (saveDownload && !platform::writeFileAtomically(self->resourceFilename(), bytes)) {
                                      TAGLogger::warning(
                                          "Saving downloaded container to file system failed.Downloaded container will "
                                          "still be used");
                                    }
                                    self->finish(std::move(bytes), std::nullopt);
                                  })
                            : std::string();
  // An empty identifier, from a missing client or a refused request, is taken to mean that no
  // reply will come, so the next strategy is started from here.
  if (started.empty()) {
    TAGLogger::error("Fetching container from network failed: %s", "the request could not be started");
    tryNextStrategy();
  }
}

}  // namespace zizerovuvu
