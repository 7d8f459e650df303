// Conversion values of the ad network on the fake clock: registration at the
// first open, the version gates and postback windows that decide whether a
// fetch is made, every answer of the service and what it leads to (values
// applied through the store's ad network and reported as "_skan", a stop, or
// a bounded retry), the store's refusals, connectivity, and the request as
// the measurement service receives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <deque>
#include <map>

#include "measurement/engine/attribution/VAZSKANReporter.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/storekit/RecordingAdNetwork.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::network::HttpRequest;
using platform::storekit::CoarseConversionValue;
using platform::storekit::RecordingAdNetwork;

// The fake clock counts seconds as doubles, so a first open's age is a multiple of this: two days
// are 172800, thirty-five days 3024000.
constexpr double kSecondsPerDay = 86400;

// The cases of the tables below print, and are named, by their description.
template <class Case>
concept DescribedCase = requires(const Case& c) { c.what; };
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case structs. Without it a failing case would be printed as raw bytes.
template <DescribedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}
// GoogleTest accepts letters, digits and underscores in a parameterised test's name and rejects
// duplicates within a suite. Two descriptions that differ in punctuation alone would therefore
// collide.
struct CaseName {
  template <DescribedCase Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    // A run of other characters becomes one underscore, and a leading run is dropped: "platform
    // 16.1, first window" gives "platform_16_1_first_window", the comma and the blank after it
    // sharing one.
    std::string name;
    for (const char c : std::string(info.param.what)) {
      // The cast matters where char is signed: isalnum is undefined for negative values other than
      // EOF.
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    return name;
  }
};

// Answers by the request's path: a script per path, then that path's
// default (404 without one). Completions run on the caller's queue.
class ConversionRoutingHttpClient : public platform::network::HttpClient {
 public:
  using Answer = platform::network::ScriptedHttpClient::Answer;

  // Scripted answers are used up one per request, in the order they were queued for the path;
  // send() turns to the default once the script is empty.
  void enqueue(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(answer));
  }
  // A default is copied for each request and not used up. A second call for the same path replaces
  // the first.
  void setDefault(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    defaults_[path] = std::move(answer);
  }
  // Requests are refused (not started) while set.
  void setRefuseRequests(bool refuse) { refuse_.store(refuse); }
  // Hands out copies, so a test can look at them without holding the lock. Requests answered with
  // an error status or a transport error are included, refused ones are not, because send()
  // returns before recording those.
  std::vector<HttpRequest> requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpRequest> out;
    for (const auto& request : requests_) {
      if (pathOf(request.url) == path) out.push_back(request);
    }
    return out;
  }

  // The answer is chosen when the request is sent, not when the completion runs, so changing a
  // script afterwards doesn't affect a request already in flight. An empty identifier means the
  // request was not started, and its completion is then not called.
  std::string send(HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   platform::network::HttpCompletion completion) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      if (!queue || !completion || refuse_.load()) return {};
      // Taken before the request is moved into the record, after which its url can no longer be
      // relied on.
      const std::string path = pathOf(request.url);
      requests_.push_back(std::move(request));
      // operator[] leaves an empty script behind for a path not seen before, which the empty()
      // test treats like no script. The defaults are looked up with find() instead, so that an
      // unknown path still reaches the 404.
      if (auto& script = scripts_[path]; !script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      } else if (auto found = defaults_.find(path); found != defaults_.end()) {
        answer = found->second;
      } else {
        answer.status = 404;
      }
    }
    // From here the mutex is released. It is not recursive, so a completion that sends another
    // request could not take it again if it were still held.
    ++inFlight_;
    queue->async([this, completion = std::move(completion), answer] {
      // Lowered before the completion runs, so code inside the completion no longer counts its own
      // request as in flight.
      --inFlight_;
      // A transport error takes precedence over the status: the completion gets no response and an
      // empty body, whatever else the answer holds.
      if (answer.error) {
        completion(std::nullopt, {}, answer.error);
        return;
      }
      platform::network::HttpResponse response;
      response.statusCode = answer.status;
      response.allHeaderFields = answer.headers;
      // The length of the body as sent, so for a gzip-encoded answer it is the compressed size.
      response.expectedContentLength = static_cast<std::int64_t>(answer.body.size());
      completion(response, answer.body, std::nullopt);
    });
    return "routed-" + std::to_string(++nextID_);
  }
  std::size_t inFlightCount() const override { return inFlight_.load(); }

  static std::string pathOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return "/";
    return url.substr(slash, url.find('?', slash) - slash);
  }

 private:
  // Guards the scripts, the defaults and the recorded requests; the two atomics are read without
  // it. It is mutable because requestsTo() is const and still has to lock.
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::map<std::string, Answer> defaults_;
  std::vector<HttpRequest> requests_;
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<bool> refuse_{false};
  std::uint64_t nextID_ = 0;
};

// A message that yields no buffer becomes an empty body, the same as an answer without content.
platform::Data dataOf(const NANOMessageBase& message) { return message.protoBuffer().value_or(platform::Data{}); }

// A response of the service: result 1 with every field unless changed.
struct Reply {
  // An empty optional leaves its field unset in the message, which is a different answer from a
  // field holding 0. Of the results, 1 carries values to apply, 2 says there is nothing to apply,
  // and a missing or unknown one leads to a retry.
  std::optional<std::int32_t> result = 1;
  std::optional<std::string> label = "m1";
  std::optional<std::int32_t> fine = 12;
  std::optional<std::int32_t> coarse = 3;
  std::optional<bool> lock = true;
  std::optional<std::int64_t> resultTime;  // an hour ahead when absent and `keepResultTime`
  // The pair gives three states: a set resultTime wins, otherwise true derives the time from the
  // clock and false leaves the field out. The event time works the same way.
  bool keepResultTime = true;
  std::optional<std::int64_t> eventTime;  // now when absent and `keepEventTime`
  bool keepEventTime = true;
  // Milliseconds, so ten minutes. The Applied cases expect exactly this number in the persisted
  // state.
  std::optional<std::int64_t> backoff = 600000;

  // Takes seconds and writes milliseconds: with now at 1000 the event time becomes 1000000 and the
  // result time, an hour later, 4600000.
  VAZPBSkAdNetworkConversionValueResponse message(double now) const {
    VAZPBSkAdNetworkConversionValueResponse r;
    if (result) NANOSetInt32(r, SkAdNetworkConversionValueResponseField::kStatus, *result);
    if (label) NANOSetString(r, SkAdNetworkConversionValueResponseField::kLabel, *label);
    if (fine) NANOSetInt32(r, SkAdNetworkConversionValueResponseField::kFineValue, *fine);
    if (coarse) NANOSetInt32(r, SkAdNetworkConversionValueResponseField::kCoarseValue, *coarse);
    if (lock) NANOSetBool(r, SkAdNetworkConversionValueResponseField::kLockWindow, *lock);
    if (resultTime) {
      NANOSetInt64(r, SkAdNetworkConversionValueResponseField::kResultTimeMillis, *resultTime);
    } else if (keepResultTime) {
      NANOSetInt64(r, SkAdNetworkConversionValueResponseField::kResultTimeMillis, static_cast<std::int64_t>((now + 3600) * 1000));
    }
    if (eventTime) {
      NANOSetInt64(r, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis, *eventTime);
    } else if (keepEventTime) {
      NANOSetInt64(r, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis, static_cast<std::int64_t>(now * 1000));
    }
    if (backoff) NANOSetInt64(r, SkAdNetworkConversionValueResponseField::kUpdateBackoffMillis, *backoff);
    return r;
  }
};

// An engine whose server config carries the conversion-value settings, on a
// network that answers by path, with a recording ad network.
class ConversionValues : public EngineFixture {
 protected:
  // Puts the scripted client and the recording ad network in place of the real ones before the
  // engine is built. Both stay members of the fixture, so a test can script and inspect them while
  // the engine runs.
  void adjust(VAZMeasurement::Dependencies& deps) override {
    auto network = std::make_shared<VULNetwork>("127.0.0.1", routes);
    // Forced on, so that results don't depend on the connectivity of the machine that runs the
    // tests.
    network->reachability().setForcedForTesting(true);
    deps.network = network;
    deps.adNetwork = adNetwork;
    // The settings are read when the engine calls this factory, not when adjust() runs, so a test
    // has to change serverSettings before startEngine(); a later change would not reach this
    // config.
    deps.remoteConfigFactory = [this](const std::string& appID, VAZDatabase* database) {
      VAZRemoteConfig::Dependencies configDeps;
      configDeps.monitor = rec.monitor;
      configDeps.clock = clock;
      auto config = VAZRemoteConfig::create(appID, database, std::nullopt, configDeps);
      EXPECT_TRUE(config->updateMeasurementConfig(measurementConfigWith(serverSettings, appID)));
      return config;
    };
  }

  // The defaults come before start(), because start-up already produces uploads. The 500 for
  // "/skan" makes each fetch without a scripted answer a failure, which the retry tests build on.
  void startEngine() {
    routes->setDefault("/a", {204, {}, {}, std::nullopt, 0});
    routes->setDefault("/skan", {500, {}, {}, std::nullopt, 0});
    start();
    // drainUploads() dereferences the centre, so a failed start has to end here. An ASSERT leaves
    // this helper only, not the test that called it.
    ASSERT_TRUE(centreRef);
    drainUploads();
  }

  // Uploads what start-up logged, so that no upload (and no fetch that
  // follows one) falls into a test's timeline.
  void drainUploads() {
    // Stored as a point in time. The loop below moves the clock on, so the install is older
    // afterwards than at start-up, and tests that need a certain age set it with firstOpenAgo()
    // after startEngine().
    const std::int64_t firstOpen = persisted->firstOpenTimestampMilliseconds();
    firstOpenAgo(std::nullopt);  // past all windows meanwhile
    // Bounded, so that an alarm that keeps re-arming itself ends in the assertion after the loop
    // instead of a hang.
    for (int i = 0; i < 20; ++i) {
      auto due = centre().alarm()->scheduledTimestamp();
      if (!due) break;
      // Jumps to one second past the due time. The max() covers an alarm already overdue, for
      // which the difference would be negative and the clock would go back.
      clock->advance(std::max(0.0, *due - clock->now()) + 1);
      pump();
    }
    ASSERT_FALSE(centre().alarm()->hasActiveTimer());
    // Proves that an upload really went out; the upload-interval test measures from the time of
    // that upload.
    ASSERT_FALSE(routes->requestsTo("/a").empty());
    persisted->setFirstOpenTimestampMilliseconds(firstOpen);
  }

  // The install's first open, `ago` seconds back; none stored when absent.
  void firstOpenAgo(std::optional<double> ago) {
    // Seconds become the milliseconds the store keeps, and 0 stands for no first open. The age is
    // fixed against the clock of this moment and grows with each later advance().
    persisted->setFirstOpenTimestampMilliseconds(ago ? static_cast<std::int64_t>((clock->now() - *ago) * 1000) : 0);
  }
  // The facts are shared by the whole process. A copy of the current ones is changed, so
  // everything but the version stays as the fixture set it up.
  void platformVersion(const std::string& version) {
    VAZHostFacts facts = VAZHostFacts::current();
    facts.platformVersion = version;
    VAZHostFacts::setCurrent(facts);
  }
  // Reporter calls go through the worker queue, as the engine's own do. The pump runs the block
  // before this returns, so blocks may capture the caller's locals by reference.
  void onWorker(std::function<void(VAZMeasurement&)> block) {
    centre().scheduleOnWorkerQueue("test", std::move(block));
    pump();
  }
  // A direct trigger: it skips the delay that follows an upload but still has to pass the version,
  // window and feature gates.
  void fetch() {
    onWorker([](VAZMeasurement& m) { m.SKANReporter()->fetchSKANCV(); });
  }
  std::size_t fetches() const { return routes->requestsTo("/skan").size(); }
  // The times in the reply are fixed here, not when it is served. A reply queued 120 seconds
  // before its fetch still has a result time 3480 seconds ahead, so it counts as current.
  void answer(const Reply& reply) {
    routes->enqueue("/skan", {200, {}, dataOf(reply.message(clock->now())), std::nullopt, 0});
  }

  std::optional<VAZEvent> skanEvent() {
    std::optional<VAZEvent> found;
    for (const auto& raw : rawEvents()) {
      // Goes on to the last match, so after a second apply the newer event is the one returned.
      if (raw.rawEvent().name() == "_skan") found = raw.rawEvent();
    }
    return found;
  }
  // Flattens the parameters to text for comparison with a literal map; a lock of true shows as
  // "1". "_o" is skipped, which leaves the expected maps with just the fields that stem from the
  // answer.
  static std::map<std::string, std::string> describe(const VAZEvent& event) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : event.parameters()) {
      if (name == "_o") continue;
      out[name] = value.stringValue() ? *value.stringValue() : std::to_string(value.int64Value());
    }
    return out;
  }
  // Seconds until the next attempt after a failure, or nothing when no retry is armed. The
  // reporter keeps a separate alarm for the delay between an upload and its fetch, which
  // delayDueIn() reads.
  std::optional<double> retryDueIn() {
    auto alarm = centre().SKANReporter()->SKANRetryAlarm();
    if (!alarm || !alarm->hasActiveTimer()) return std::nullopt;
    return *alarm->scheduledTimestamp() - clock->now();
  }
  std::optional<double> delayDueIn() {
    auto alarm = centre().SKANReporter()->SKANDelayAlarm();
    if (!alarm || !alarm->hasActiveTimer()) return std::nullopt;
    return *alarm->scheduledTimestamp() - clock->now();
  }

  std::vector<std::pair<std::string, std::string>> serverSettings{
      {"measurement.skan.update_conversion_value_enabled", "1"}};
  std::shared_ptr<ConversionRoutingHttpClient> routes = std::make_shared<ConversionRoutingHttpClient>();
  // callbackQueue belongs to the base class and so is constructed before this initialiser uses it.
  std::shared_ptr<RecordingAdNetwork> adNetwork = std::make_shared<RecordingAdNetwork>(callbackQueue);
};

// ---- registration for install attribution

struct RegistrationCase {
  const char* what;
  const char* version;
  // When absent, no Info.plist is written and the default applies.
  std::optional<Value> plistValue;
  std::size_t registrations;
  bool optedOutLine;
};

class Registration : public ConversionValues, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, HappensOnceAtTheFirstOpenUnlessTheAppOptsOutOrThePlatformPredatesIt) {
  const RegistrationCase& c = GetParam();
  // Version and property list have to be in place before startEngine(), since registration happens
  // while the engine starts.
  platformVersion(c.version);
  if (c.plistValue) {
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")},
                    {"CFBundleShortVersionString", Value("1.2.3")},
                    {"VEVUZO_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED", *c.plistValue}};
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
  }
  startEngine();
  EXPECT_NE(persisted->firstOpenTimestampMilliseconds(), 0);
  EXPECT_EQ(adNetwork->registrationCount(), c.registrations);
  EXPECT_EQ(rec.hasCode(23217), c.optedOutLine);

  // A later launch is no first open: nothing more is registered.
  VAZAnalytics::resetForTesting();
  // Lets work still queued by the first engine finish before the last reference to it is dropped.
  pump();
  centreRef.reset();
  // The second launch finds the first open already stored. It gets the same recording ad network,
  // whose count adds up over both launches, so an unchanged number means no second registration.
  start();
  EXPECT_EQ(adNetwork->registrationCount(), c.registrations);
}

// 11.2 and 11.3 lie on either side of the step. Numbers and booleans can opt out, while the text
// "NO" is ignored. On 11.2 an opt-out isn't even logged, because the version alone already rules
// registration out.
INSTANTIATE_TEST_SUITE_P(
    FirstOpen, Registration,
    ::testing::Values(RegistrationCase{"current platform", "17.4", std::nullopt, 1, false},
                      RegistrationCase{"first platform with registration", "11.3", std::nullopt, 1, false},
                      RegistrationCase{"platform before registration", "11.2", std::nullopt, 0, false},
                      RegistrationCase{"opted out with NO", "17.4", Value(false), 0, true},
                      RegistrationCase{"opted out with 0", "17.4", Value(0), 0, true},
                      RegistrationCase{"opted in with YES", "17.4", Value(true), 1, false},
                      RegistrationCase{"a text is no number", "17.4", Value("NO"), 1, false},
                      RegistrationCase{"opt-out before registration existed", "11.2", Value(false), 0, false}),
    CaseName());

// ---- gates and windows

TEST(ConversionValueVersion, FollowsThePlatformVersionOnBothSidesOfEachStep) {
  const std::pair<const char*, const char*> cases[] = {
      {"17.4", "4.0"}, {"16.1", "4.0"}, {"16.0", "3.0"}, {"14.6", "3.0"}, {"14.5", "2.2"},
      {"14.4", "2.1"}, {"14.0", "2.1"}, {"13.7", "1.0"}, {"13.6", "0"},   {"12.0", "0"},
  };
  // The facts are process-wide, so they are put back after the loop; otherwise the last row's 12.0
  // would leak into tests that run later.
  const VAZHostFacts saved = VAZHostFacts::current();
  for (const auto& [version, expected] : cases) {
    VAZHostFacts facts = saved;
    facts.platformVersion = version;
    VAZHostFacts::setCurrent(facts);
    EXPECT_EQ(VAZSKANReporter::SKANVersion(), expected) << version;
  }
  VAZHostFacts::setCurrent(saved);
}

TEST(ConversionValueHelpers, FineAndCoarseValues) {
  // Fine values fill six bits, so 0 to 63 are valid and both neighbours, -1 and 64, are not.
  for (std::int64_t value : {-1LL, 64LL, 1000LL}) EXPECT_FALSE(VAZSKANReporter::isValidFineConversionValue(value));
  for (std::int64_t value : {0LL, 1LL, 63LL}) EXPECT_TRUE(VAZSKANReporter::isValidFineConversionValue(value));
  // Conversion has no failure result: whatever is not 2 or 3 becomes Low, including 0 and
  // 0xFFFFFFFF, which is how -1 looks when read as unsigned.
  const std::pair<std::uint32_t, CoarseConversionValue> coarse[] = {
      {3, CoarseConversionValue::High}, {2, CoarseConversionValue::Medium}, {1, CoarseConversionValue::Low},
      {0, CoarseConversionValue::Low},  {4, CoarseConversionValue::Low},    {0xFFFFFFFFu, CoarseConversionValue::Low}};
  for (const auto& [raw, expected] : coarse) {
    EXPECT_EQ(VAZSKANReporter::convertCoarseConversionValueFromProtoValue(raw), expected) << raw;
  }
}

struct ConversionGateCase {
  const char* what;
  const char* version;
  // Seconds since the first open; absent means that none is stored, which closes the gate.
  std::optional<double> firstOpenAgo;
  bool enabled;
  std::optional<double> delay;  // none: nothing is fetched
};

class Gates : public ConversionValues, public ::testing::WithParamInterface<ConversionGateCase> {};

TEST_P(Gates, DecideWhetherAndWhenAnUploadLeadsToAFetch) {
  const ConversionGateCase& c = GetParam();
  // Has to precede startEngine(), which is when the settings are read. The version and the first
  // open can follow it, as they are looked up at each trigger.
  if (!c.enabled) serverSettings = {{"measurement.skan.update_conversion_value_enabled", "0"}};
  startEngine();
  platformVersion(c.version);
  firstOpenAgo(c.firstOpenAgo);

  // Calls what the engine does after a successful upload: it arms the delay alarm when the gates
  // allow, and does nothing otherwise.
  onWorker([](VAZMeasurement& m) { m.SKANReporter()->scheduleSKANCVFetchAfterDataUpload(); });
  if (!c.delay) {
    EXPECT_FALSE(delayDueIn());
    fetch();  // neither does a direct trigger fetch
    // Longer than the longer default delay of 120 seconds, so a fetch armed by mistake would have
    // shown by now.
    advance(200);
    EXPECT_EQ(fetches(), 0u);
    // A trigger stopped by a gate is not a failed attempt, so it arms no retry.
    EXPECT_FALSE(retryDueIn());
    return;
  }
  ASSERT_TRUE(delayDueIn());
  EXPECT_DOUBLE_EQ(*delayDueIn(), *c.delay);
  // Stops one second short of the delay and then completes it, which pins the fetch to the due
  // second itself.
  advance(*c.delay - 1);
  EXPECT_EQ(fetches(), 0u);
  advance(1);
  EXPECT_EQ(fetches(), 1u);
}

// Both limits are inclusive: an age of 172800 seconds still gets the 20 second delay, 172801 gets
// 120. The gates are checked again at the fetch itself: armed at 35 days less 120 seconds, it runs
// at exactly 35 days and is still let through.
INSTANTIATE_TEST_SUITE_P(
    Windows, Gates,
    ::testing::Values(ConversionGateCase{"platform 16.0", "16.0", 1 * kSecondsPerDay, true, std::nullopt},
                      ConversionGateCase{"platform 16.1, first window", "16.1", 1 * kSecondsPerDay, true, 20},
                      ConversionGateCase{"first window ends at two days", "17.4", 2 * kSecondsPerDay, true, 20},
                      ConversionGateCase{"after the first window", "17.4", 2 * kSecondsPerDay + 1, true, 120},
                      ConversionGateCase{"ten days", "17.4", 10 * kSecondsPerDay, true, 120},
                      ConversionGateCase{"fetch due at the windows' last moment", "17.4", 35 * kSecondsPerDay - 120, true, 120},
                      ConversionGateCase{"past all windows", "17.4", 35 * kSecondsPerDay + 1, true, std::nullopt},
                      ConversionGateCase{"forty days", "17.4", 40 * kSecondsPerDay, true, std::nullopt},
                      ConversionGateCase{"no first open stored", "17.4", std::nullopt, true, std::nullopt},
                      ConversionGateCase{"feature switched off", "17.4", 1 * kSecondsPerDay, false, std::nullopt}),
    CaseName());

TEST_F(ConversionValues, TheServerConfigSetsTheDelays) {
  // The values are milliseconds although the names end in "_sec": 5000 gives a delay of 5 seconds
  // and 600000 one of 600.
  serverSettings = {{"measurement.skan.update_conversion_value_enabled", "1"},
                    {"measurement.skan.first_window.initial_cv_fetch_delay_sec", "5000"},  // ms from the server
                    {"measurement.skan.initial_cv_fetch_delay_sec", "600000"}};
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  onWorker([](VAZMeasurement& m) { m.SKANReporter()->scheduleSKANCVFetchAfterDataUpload(); });
  EXPECT_EQ(delayDueIn(), 5.0);
  firstOpenAgo(3 * kSecondsPerDay);
  onWorker([](VAZMeasurement& m) { m.SKANReporter()->scheduleSKANCVFetchAfterDataUpload(); });  // replaces the armed one
  EXPECT_EQ(delayDueIn(), 600.0);
  advance(600);
  // One fetch, not two: had the alarm armed for 5 seconds survived beside the new one, it would
  // have fired within these 600 seconds as well.
  EXPECT_EQ(fetches(), 1u);
}

// ---- answers of the service

enum class Outcome { Applied, Stop, Retry };

struct AnswerCase {
  const char* what;
  int status;
  // A function of the time, because the table is built before any engine or clock exists, while
  // the replies need times relative to the fetch. A null function stands for an empty body.
  std::function<platform::Data(double now)> body;
  platform::network::Headers headers;
  // When absent, no particular log code is checked.
  std::optional<std::int64_t> line;  // the log code the answer leads to
  Outcome outcome;
  // This and the two fields below are compared for Applied alone; the other outcomes expect no
  // update at all.
  std::int64_t fine = 12;
  CoarseConversionValue coarse = CoarseConversionValue::High;
  bool lock = true;
  std::int64_t lastUploadedEventMillis = 0;
  std::optional<Error> transportError = std::nullopt;
};

platform::Data gzipped(const platform::Data& data) { return gul_dataByGzippingData(data).value(); }

// Starts from a reply that would be applied and lets the change spoil or vary one aspect, so each
// case differs from the good answer in what its description says.
std::function<platform::Data(double)> replyBody(std::function<void(Reply&)> change = {}) {
  return [change](double now) {
    Reply reply;
    if (change) change(reply);
    return dataOf(reply.message(now));
  };
}

class Answers : public ConversionValues, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, LeadToValuesAppliedAStopOrARetry) {
  const AnswerCase& c = GetParam();
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  persisted->setLastUploadedEventTimestampMillis(c.lastUploadedEventMillis);
  // Drops what start-up logged, so that a code found below stems from this answer.
  rec.clear();
  // Earlier failures: a stop forgets them, a retry counts on.
  onWorker([](VAZMeasurement& m) { m.SKANReporter()->setSKANRetryCount(2); });
  routes->enqueue("/skan",
                  {c.status, c.headers, c.body ? c.body(clock->now()) : platform::Data{}, c.transportError, 0});
  fetch();
  ASSERT_EQ(fetches(), 1u);
  // Both flags have to fall whatever the answer was. One left standing would hold back later
  // fetches or uploads.
  EXPECT_FALSE(centre().SKANReporter()->isSKANRequestInProgress());
  EXPECT_FALSE(centre().isNetworkRequestPending());
  if (c.line) {
    EXPECT_TRUE(rec.hasCode(*c.line)) << *c.line;
  }

  const auto updates = adNetwork->updates();
  switch (c.outcome) {
    case Outcome::Applied: {
      // Has to be an ASSERT: the lines below index the first update, which must exist.
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(updates[0].fineValue, c.fine);
      EXPECT_EQ(updates[0].coarseValue, c.coarse);
      EXPECT_EQ(updates[0].lockWindow, c.lock);
      EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 0);
      EXPECT_FALSE(retryDueIn());
      EXPECT_EQ(persisted->SKANEvaluationUpdateBackoffMillis(), 600000);
      ASSERT_TRUE(skanEvent());
      // The evaluation time that is stored and the one reported in the event have to agree, since
      // the next request sends the stored one back to the service.
      EXPECT_EQ(std::to_string(persisted->SKANEvaluationEventTimeMillis()), describe(*skanEvent())["_skane"]);
      break;
    }
    case Outcome::Stop:
      EXPECT_TRUE(updates.empty());
      EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 0);
      EXPECT_FALSE(retryDueIn());
      EXPECT_FALSE(skanEvent());
      // Nothing was applied, so the stored evaluation time stays at 0 and the next request doesn't
      // claim an evaluation that had no effect.
      EXPECT_EQ(persisted->SKANEvaluationEventTimeMillis(), 0);
      break;
    case Outcome::Retry:
      EXPECT_TRUE(updates.empty());
      // The count starts at 2 and this failure makes it 3, still below the default limit of four,
      // so another attempt is armed for 120 seconds later.
      EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 3);
      EXPECT_EQ(retryDueIn(), 120.0);
      EXPECT_FALSE(skanEvent());
      EXPECT_EQ(persisted->SKANEvaluationEventTimeMillis(), 0);
      advance(120);
      EXPECT_EQ(fetches(), 2u);
      break;
  }
}

// Answers that asking again would hardly change, such as an invalid fine value or an undecodable
// body, stop; server trouble, missing or stale times and unknown results are retried. An event
// time equal to the last upload is applied, one a millisecond older is not. The encoding's name
// matches in either case.
INSTANTIATE_TEST_SUITE_P(
    Service, Answers,
    ::testing::Values(
        AnswerCase{"values to apply", 200, replyBody(), {}, 23248, Outcome::Applied},
        AnswerCase{"gzip-encoded", 200,
                   [](double now) { return gzipped(dataOf(Reply{}.message(now))); },
                   {{"Content-Encoding", "GZIP"}}, 23248, Outcome::Applied},
        AnswerCase{"said to be gzip but already inflated", 200, replyBody(), {{"Content-Encoding", "gzip"}}, 23248,
                   Outcome::Applied},
        AnswerCase{"coarse value only", 200,
                   replyBody([](Reply& r) {
                     // The update needs a number and a flag even so: a missing fine value is
                     // applied as 0 and a missing lock as false.
                     r.fine.reset();
                     r.coarse = 2;
                     r.lock.reset();
                   }),
                   {}, 23248, Outcome::Applied, 0, CoarseConversionValue::Medium, false},
        AnswerCase{"fine value only counts as low", 200, replyBody([](Reply& r) { r.coarse.reset(); }), {}, 23248,
                   Outcome::Applied, 12, CoarseConversionValue::Low},
        AnswerCase{"unknown coarse value counts as low", 200, replyBody([](Reply& r) { r.coarse = 9; }), {}, 23248,
                   Outcome::Applied, 12, CoarseConversionValue::Low},
        AnswerCase{"highest fine value", 200, replyBody([](Reply& r) { r.fine = 63; }), {}, 23248, Outcome::Applied,
                   63},
        AnswerCase{"event time equal to the last upload", 200,
                   replyBody([](Reply& r) { r.eventTime = 1'700'000'000'000; }), {}, 23248, Outcome::Applied, 12,
                   CoarseConversionValue::High, true, 1'700'000'000'000},
        AnswerCase{"not modified", 304, nullptr, {}, std::nullopt, Outcome::Stop},
        AnswerCase{"server error", 500, nullptr, {}, 23241, Outcome::Retry},
        AnswerCase{"transport error", 0, nullptr, {}, 23241, Outcome::Retry, 12, CoarseConversionValue::High, true, 0,
                   Error{"platform.network", 3, "cannot connect", {}}},
        AnswerCase{"empty body", 200, nullptr, {}, 23242, Outcome::Stop},
        AnswerCase{"body that does not decode", 200,
                   [](double) { return platform::Data{0x0f, 0x0f, 0x0f, 0x0f}; }, {}, 23243, Outcome::Stop},
        AnswerCase{"nothing to apply", 200, replyBody([](Reply& r) { r.result = 2; }), {}, std::nullopt,
                   Outcome::Stop},
        AnswerCase{"no result", 200, replyBody([](Reply& r) { r.result.reset(); }), {}, std::nullopt, Outcome::Retry},
        AnswerCase{"unknown result", 200, replyBody([](Reply& r) { r.result = 7; }), {}, std::nullopt,
                   Outcome::Retry},
        AnswerCase{"no event time", 200, replyBody([](Reply& r) { r.keepEventTime = false; }), {}, 23244,
                   Outcome::Retry},
        AnswerCase{"neither fine nor coarse value", 200,
                   replyBody([](Reply& r) {
                     // With either one missing, the other would still be enough for an update;
                     // only without both is there nothing to pass on.
                     r.fine.reset();
                     r.coarse.reset();
                   }),
                   {}, 23251, Outcome::Stop},
        AnswerCase{"fine value 64", 200, replyBody([](Reply& r) { r.fine = 64; }), {}, 23245, Outcome::Stop},
        AnswerCase{"negative fine value", 200, replyBody([](Reply& r) { r.fine = -1; }), {}, 23245, Outcome::Stop},
        AnswerCase{"no result time", 200, replyBody([](Reply& r) { r.keepResultTime = false; }), {}, 23255,
                   Outcome::Retry},
        AnswerCase{"result time in the past", 200, replyBody([](Reply& r) { r.resultTime = 1'699'999'999'999; }), {},
                   23246, Outcome::Retry},
        AnswerCase{"event time older than the last upload", 200,
                   replyBody([](Reply& r) { r.eventTime = 1'699'999'999'999; }), {}, 23247, Outcome::Retry, 12,
                   CoarseConversionValue::High, true, 1'700'000'000'000}),
    CaseName());

TEST_F(ConversionValues, AppliedValuesAreReportedAsSkanWithTheFieldsTheAnswerHad) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  // The clock stands still during the fetch, so the event's timestamp and the evaluation time can
  // be compared with this exactly.
  const double now = clock->now();
  answer(Reply{});
  fetch();
  auto event = skanEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->origin(), "auto");
  EXPECT_EQ(event->timestamp(), now);
  EXPECT_EQ(describe(*event), (std::map<std::string, std::string>{
                                  {"_skanm", "m1"},
                                  {"_skanf", "12"},
                                  {"_skanc", "3"},
                                  {"_skanl", "1"},
                                  {"_skane", std::to_string(static_cast<std::int64_t>(now * 1000))},
                              }));

  // Only what the answer carried: a coarse value alone, and the raw coarse value.
  Reply sparse;
  sparse.label.reset();
  sparse.fine.reset();
  sparse.lock.reset();
  // Not a known coarse value: the ad network would be given Low, but the event reports the 9 as
  // received.
  sparse.coarse = 9;
  answer(sparse);
  fetch();
  event = skanEvent();
  ASSERT_TRUE(event);
  auto fields = describe(*event);
  // Derived from the clock and already checked above; the comparison below is about which other
  // fields are present.
  fields.erase("_skane");
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"_skanc", "9"}}));
  // The ad network got 0 for the missing fine value, while the event has no "_skanf", so a default
  // isn't mistaken for something the service sent.
  EXPECT_EQ(adNetwork->updates().back().fineValue, 0);
}

// ---- the store's answer to the update

struct CompletionCase {
  const char* what;
  const char* version;
  std::optional<Error> error;
  bool reported;
};

class StoreCompletion : public ConversionValues, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(StoreCompletion, ARefusedUpdateIsLoggedAndNotRetried) {
  const CompletionCase& c = GetParam();
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  rec.clear();
  // The refusal is armed before the fetch, because the update follows within the same pump.
  if (c.error) adNetwork->failNextUpdate(*c.error);
  answer(Reply{});
  platformVersion(c.version);
  // Compared as a std::string: two const char pointers would be compared by address.
  if (std::string(c.version) == "17.4") {
    fetch();
  } else {
    // Below 16.1 nothing is applied; the answer of an update begun before
    // the version changed is judged by the version of the moment.
    auto response = Reply{}.message(clock->now());
    onWorker([response, error = c.error](VAZMeasurement& m) { m.SKANReporter()->handleSKANUpdatePostbackCompletion(response, error); });
  }
  EXPECT_EQ(skanEvent().has_value(), c.reported);
  EXPECT_EQ(rec.hasCode(23249), !c.reported);
  // No retry either way: the values were taken by this install's service.
  EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 0);
  EXPECT_FALSE(retryDueIn());
  // At most one, since the branch for the older version hands the completion over directly and
  // fetches nothing.
  EXPECT_LE(fetches(), 1u);
}

// Code 10 passes as success under two conditions: it comes from the ad network's own domain, and
// the platform is at least 16.1. The last two cases each break one of them.
INSTANTIATE_TEST_SUITE_P(
    AdNetwork, StoreCompletion,
    ::testing::Values(
        CompletionCase{"accepted", "17.4", std::nullopt, true},
        CompletionCase{"unknown error of the ad network", "17.4",
                       Error{platform::storekit::kAdNetworkErrorDomain, 10, "unknown", {}}, true},
        CompletionCase{"invalid value", "17.4",
                       Error{platform::storekit::kAdNetworkErrorDomain, 6, "invalid conversion value", {}}, false},
        CompletionCase{"code 10 of another domain", "17.4", Error{"NSCocoaErrorDomain", 10, "other", {}}, false},
        CompletionCase{"unknown error before 16.1", "16.0",
                       Error{platform::storekit::kAdNetworkErrorDomain, 10, "unknown", {}}, false}),
    CaseName());

TEST_F(ConversionValues, NothingIsAppliedBelowTheVersionThatHasConversionValues) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  platformVersion("16.0");
  auto response = Reply{}.message(clock->now());
  // Applies the response directly, past the gate of the fetch, which shows that applying has a
  // version check of its own.
  onWorker([response](VAZMeasurement& m) { m.SKANReporter()->updateSKANPostbackConversionValueFromResponse(response); });
  EXPECT_TRUE(adNetwork->updates().empty());
  EXPECT_EQ(persisted->SKANEvaluationEventTimeMillis(), 0);
  platformVersion("16.1");
  // The same response goes through once the version allows it, so the version was what held it
  // back before.
  onWorker([response](VAZMeasurement& m) { m.SKANReporter()->updateSKANPostbackConversionValueFromResponse(response); });
  EXPECT_EQ(adNetwork->updates().size(), 1u);
}

// ---- retries

struct RetryCase {
  const char* what;
  double firstOpenAgo;
  std::vector<std::pair<std::string, std::string>> settings;
  bool backoffRunning;
  // The number of entries matters as much as their values: it is the number of retries made before
  // the limit ends them.
  std::vector<double> gaps;  // seconds between the fetches
};

class Retries : public ConversionValues, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, AFailingFetchIsRetriedOnItsScheduleUpToTheLimit) {
  const RetryCase& c = GetParam();
  serverSettings = c.settings;
  serverSettings.emplace_back("measurement.skan.update_conversion_value_enabled", "1");
  startEngine();
  firstOpenAgo(c.firstOpenAgo);
  if (c.backoffRunning) {
    // An evaluation made just now with a back-off of 24 hours. It outlasts the 4000 seconds
    // watched below, so the whole run falls within the back-off.
    persisted->setSKANEvaluationEventTimeMillis(static_cast<std::int64_t>(clock->now() * 1000));
    persisted->setSKANEvaluationUpdateBackoffMillis(24 * 3600 * 1000);
  }
  std::vector<double> times;
  fetch();
  times.push_back(clock->now());
  // Steps of one second find the moment of each fetch. The longest schedule, three retries 300
  // seconds apart, is over after 900 seconds; the rest of the time shows that nothing follows it.
  for (int second = 0; second < 4000; ++second) {
    const std::size_t before = fetches();
    advance(1);
    if (fetches() > before) times.push_back(clock->now());
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  EXPECT_EQ(gaps, c.gaps);
  // Logged when a failure finds the limit reached, in place of arming another retry.
  EXPECT_TRUE(rec.hasCode(23250));
  EXPECT_FALSE(retryDueIn());

  // The count stays at the limit: the next trigger's failure ends at once.
  rec.clear();
  becomeActive();
  // One more than the first fetch and its retries: reaching the limit ends the retries but doesn't
  // block new triggers.
  EXPECT_EQ(fetches(), times.size() + 1);
  EXPECT_TRUE(rec.hasCode(23250));
  EXPECT_FALSE(retryDueIn());
}

// In both server cases the limit of the other window is set too, to 7 or 9, so reading the wrong
// setting would show up as extra gaps. Intervals arrive in milliseconds: 60000 gives 60 seconds. A
// running back-off cuts the default of four retries to one.
INSTANTIATE_TEST_SUITE_P(
    Schedule, Retries,
    ::testing::Values(
        RetryCase{"first window defaults", kSecondsPerDay, {}, false, {120, 120, 120, 120}},
        RetryCase{"later defaults", 10 * kSecondsPerDay, {}, false, {120, 120, 120, 120}},
        RetryCase{"first window from the server",
                  kSecondsPerDay,
                  {{"measurement.skan.first_window.cv_fetch_retry_interval_sec", "60000"},
                   {"measurement.skan.first_window.cv_fetch_retry_limit", "2"},
                   {"measurement.skan.cv_fetch_retry_limit", "7"}},
                  false,
                  {60, 60}},
        RetryCase{"later from the server",
                  10 * kSecondsPerDay,
                  {{"measurement.skan.cv_fetch_retry_interval_sec", "300000"},
                   {"measurement.skan.cv_fetch_retry_limit", "3"},
                   {"measurement.skan.first_window.cv_fetch_retry_limit", "9"}},
                  false,
                  {300, 300, 300}},
        RetryCase{"a running back-off allows one retry", 10 * kSecondsPerDay, {}, true, {120}}),
    CaseName());

TEST_F(ConversionValues, ASuccessfulApplyForgetsEarlierFailures) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  fetch();  // fails (500)
  EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 1);
  answer(Reply{});
  // Fires the retry armed by the failure above; it receives the reply just scripted.
  advance(120);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 0);
  EXPECT_FALSE(retryDueIn());
  // The next request carries the evaluation time of what was applied.
  fetch();
  auto request = VAZPBSkAdNetworkConversionValueRequest::initWithBuffer(routes->requestsTo("/skan").back().body);
  ASSERT_TRUE(request);
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kEvaluationEventTimeMillis), persisted->SKANEvaluationEventTimeMillis());
  // Equality alone would also hold if both were 0, that is if nothing had been stored.
  EXPECT_NE(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kEvaluationEventTimeMillis), 0);
}

// ---- connectivity and other requests

TEST_F(ConversionValues, AFetchWithoutConnectivityWaitsForTheNetwork) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  centre().network()->reachability().setForcedForTesting(false);
  fetch();
  EXPECT_EQ(fetches(), 0u);
  // The trigger is remembered as a flag instead of being counted as a failure, and no request is
  // marked as running, so nothing is left waiting for a completion.
  EXPECT_TRUE(centre().SKANReporter()->fetchSKANWhenNetworkConnected());
  EXPECT_FALSE(centre().SKANReporter()->isSKANRequestInProgress());

  centre().reachabilityDidChange();  // still offline
  pump();
  EXPECT_EQ(fetches(), 0u);

  centre().network()->reachability().setForcedForTesting(true);
  // Scripted before the change is announced, because the waiting fetch goes out during the pump
  // that follows.
  answer(Reply{});
  centre().reachabilityDidChange();
  pump();
  EXPECT_EQ(fetches(), 1u);
  // Cleared once the fetch is made; otherwise each later reachability change would fetch again.
  EXPECT_FALSE(centre().SKANReporter()->fetchSKANWhenNetworkConnected());
  EXPECT_EQ(adNetwork->updates().size(), 1u);

  // Without a waiting fetch a reachability change fetches nothing.
  centre().reachabilityDidChange();
  pump();
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(ConversionValues, AFetchIsPostponedWhileAnotherRequestIsOnTheWire) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  rec.clear();
  routes->enqueue("/skan", {200, {}, dataOf(Reply{}.message(clock->now() + 5)), std::nullopt, 0});
  // Set and cleared within one block, so the trigger is the only thing that sees the request as
  // pending.
  onWorker([](VAZMeasurement& m) {
    m.setIsNetworkRequestPending(true);
    m.SKANReporter()->fetchSKANCV();
    m.setIsNetworkRequestPending(false);
  });
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(rec.hasCode(23240));
  // Postponing because of another request is not the same as waiting for the network, so a
  // reachability change would not revive this trigger.
  EXPECT_FALSE(centre().SKANReporter()->fetchSKANWhenNetworkConnected());

  // While the fetch is on the wire a second trigger sends nothing more, and
  // uploads wait for it.
  onWorker([](VAZMeasurement& m) {
    // Both triggers share one block, so the second comes before the answer is delivered and meets
    // a request that is still running.
    m.SKANReporter()->fetchSKANCV();
    EXPECT_TRUE(m.SKANReporter()->isSKANRequestInProgress());
    EXPECT_TRUE(m.isNetworkRequestPending());
    EXPECT_FALSE(m.isNetworkReadyForRequest());
    m.SKANReporter()->fetchSKANCV();
  });
  EXPECT_EQ(fetches(), 1u);
  EXPECT_FALSE(centre().isNetworkRequestPending());
}

TEST_F(ConversionValues, ARequestThatCannotStartIsAFailedAttemptNotAStuckOne) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  routes->setRefuseRequests(true);
  fetch();
  // Neither later fetches nor uploads wait for a completion that never comes.
  EXPECT_FALSE(centre().SKANReporter()->isSKANRequestInProgress());
  EXPECT_FALSE(centre().isNetworkRequestPending());
  EXPECT_EQ(centre().SKANReporter()->SKANRetryCount(), 1);
  EXPECT_EQ(retryDueIn(), 120.0);

  routes->setRefuseRequests(false);
  answer(Reply{});
  advance(120);
  // Refused requests are not recorded by the client, so the retry is the first one counted.
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(adNetwork->updates().size(), 1u);
}

TEST_F(ConversionValues, UploadsComeSoonerWhileTheFirstPostbackWindowIsOpen) {
  startEngine();
  // Left by the uploads that startEngine() drained; without one there would be no base for the
  // interval.
  const double lastUpload = persisted->lastSuccessfulUploadTimestamp();
  ASSERT_NE(lastUpload, 0);
  VAZAnalytics::logEventWithName("level_up", {});
  pump();
  // Half an hour while the first window is open, an hour afterwards; two days and a minute is just
  // past its end.
  const std::pair<double, double> cases[] = {{kSecondsPerDay, 1800}, {2 * kSecondsPerDay + 60, 3600}};
  for (const auto& [ago, interval] : cases) {
    firstOpenAgo(ago);
    double next = 0;
    onWorker([&next](VAZMeasurement& m) { next = m.nextUploadingTime(); });
    // The interval counts from the last upload and not from now, so the window's end moves the
    // next upload without any new event.
    EXPECT_EQ(next, lastUpload + interval) << ago;
  }
}

// ---- the request

TEST_F(ConversionValues, TheRequestCarriesTheInstallAndTheEvaluationState) {
  startEngine();
  firstOpenAgo(kSecondsPerDay);
  // This time and the evaluation time below differ, so a request that swapped the two fields would
  // fail the checks at the end.
  persisted->setLastUploadedEventTimestampMillis(1'699'999'000'000);
  persisted->setSKANEvaluationEventTimeMillis(1'699'998'000'000);
  answer(Reply{});
  becomeActive();  // becoming active asks too
  ASSERT_EQ(fetches(), 1u);
  const HttpRequest sent = routes->requestsTo("/skan").front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://measurement.vevuzo.com/skan");
  // Posted, but a fetch: its answer may be a document, not just a status.
  EXPECT_EQ(sent.maxBodyBytes, platform::network::kMaxDocumentBodyBytes);
  EXPECT_NE(std::find(sent.headers.begin(), sent.headers.end(), std::make_pair(std::string("Accept-Encoding"),
                                                                                std::string("gzip"))),
            sent.headers.end());
  auto request = VAZPBSkAdNetworkConversionValueRequest::initWithBuffer(sent.body);
  ASSERT_TRUE(request);
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kLibraryVersion), VAZIdentity::dazErezuzirureLibraryVersion());
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kAppId), "com.example.measured");
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kAppInstanceId), identity->appInstanceID());
  // Derived from the platform version in the host facts, which the fixture sets to one of at least
  // 16.1.
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kSkanVersion), "4.0");
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kEvaluationEventTimeMillis), 1'699'998'000'000);
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kLastUploadedEventTimestampMillis), 1'699'999'000'000);
}

}  // namespace
}  // namespace measurement::test
