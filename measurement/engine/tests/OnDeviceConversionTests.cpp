// On-device conversion measurement on the fake clock: without the client
// library every attempt fails with its message; with a test double of the
// client, a match is stored and reported, no match ends the attempt, failed
// and timed-out queries retry with doubling delays up to the limit, a query
// waits for an upload on the wire, and the gate refuses what it must. The
// last test runs the real client against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/tests/support/EngineHarness.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Json.h"
#include "platform/security/Digest.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/services/VOVApp.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::network::ScriptedHttpClient;

// RoutingHttpClient recognises the conversion queries by this prefix, so a client with another
// base would have its queries sent to the measurement script.
constexpr const char* kServiceBase = "https://psm.example.test/query";
constexpr const char* kEmail = "someone@example.com";
constexpr const char* kPhone = "+15555550100";

// A client of our own making: it hashes the input to a prefix of the given
// number of bits, asks kServiceBase (or another base) with it, and reads
// {"match": "<value>"} answers.
class FakePSMClient : public VAZPrivateSetMembershipClient {
 public:
  // An empty prefixBits records that the initialiser without a prefix length was used.
  FakePSMClient(std::string input, std::string appID, std::optional<std::int32_t> prefixBits, bool phone,
                std::string base)
      : input(std::move(input)), appID(std::move(appID)), prefixBits(prefixBits), phone(phone), base_(std::move(base)) {}

  // The retry count is recorded before the validity check, so attempts that yield no URL are
  // visible too. The result already carries a query string, which lets the reporter append its own
  // parameters with an ampersand.
  std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) override {
    retryCounts.push_back(retryCount);
    if (!validURL) return std::nullopt;
    return base_ + "?p=" + hashPrefix() + "&retry=" + std::to_string(retryCount);
  }
  std::int64_t inputType() const override { return phone ? VAZPSMInputTypePhoneNumber : 1; }
  std::optional<std::string> debugKey() const override { return debug; }
  // Anything other than a JSON dictionary with a text under "match" gives nullopt, so "{}" and an
  // HTML page do. An empty text is returned as such, which is how the tests express an answer
  // without a match.
  std::optional<std::string> parsedPSMValueFromResponse(const platform::Data& response) override {
    auto parsed = platform::json::parse(std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
    if (!parsed || !parsed->asDictionary()) return std::nullopt;
    auto it = parsed->asDictionary()->find("match");
    if (it == parsed->asDictionary()->end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
  }

  // The leading `prefixBits` bits of the input's SHA-256, in hex digits.
  std::string hashPrefix() const {
    const auto digest = platform::security::sha256(platform::Data(input.begin(), input.end()));
    // Bits are rounded up to whole hex digits: 14 bits give (14 + 3) / 4 = 4 digits and 11 bits
    // give 3. Without a prefix length 16 bits are assumed, again 4 digits.
    const int bits = prefixBits.value_or(16);
    return platform::hexString(digest).substr(0, static_cast<std::size_t>((bits + 3) / 4));
  }

  std::string input;
  std::string appID;
  std::optional<std::int32_t> prefixBits;
  bool phone;
  bool validURL = true;
  std::optional<std::string> debug;
  std::vector<std::int32_t> retryCounts;

 private:
  std::string base_;
};

// The client class with the initialisers a test chooses; it keeps every
// client it made.
struct FakeClientLibrary {
  // Shared ownership lets a test inspect a client after the reporter has let go of it.
  std::vector<std::shared_ptr<FakePSMClient>> clients;
  std::string base = kServiceBase;
  // What the clients made from now on answer.
  bool validURLs = true;
  std::optional<std::string> debugKey;

  // Support is expressed by which initialisers are set: the others stay empty, and with phones
  // false there is none for phone numbers. The initialisers keep a pointer to this library, so it
  // has to outlive their use.
  std::shared_ptr<VAZPrivateSetMembershipClientClass> makeClass(bool withPrefix = true, bool phones = true) {
    auto cls = std::make_shared<VAZPrivateSetMembershipClientClass>();
    // Base, URL validity and debug key are read when a client is made, not when the class is, so a
    // test can change them between clients.
    auto make = [this](const std::string& input, const std::string& appID, std::optional<std::int32_t> bits,
                       bool phone) {
      auto client = std::make_shared<FakePSMClient>(input, appID, bits, phone, base);
      client->validURL = validURLs;
      client->debug = debugKey;
      clients.push_back(client);
      return std::static_pointer_cast<VAZPrivateSetMembershipClient>(client);
    };
    if (withPrefix) {
      cls->initWithEmailAddressAppIDPrefixBitLength = [make](const std::string& e, const std::string& a,
                                                             std::int32_t bits) { return make(e, a, bits, false); };
    } else {
      cls->initWithEmailAddressAppID = [make](const std::string& e, const std::string& a) {
        return make(e, a, std::nullopt, false);
      };
    }
    if (phones && withPrefix) {
      cls->initWithPhoneNumberAppIDPrefixBitLength = [make](const std::string& p, const std::string& a,
                                                            std::int32_t bits) { return make(p, a, bits, true); };
    } else if (phones) {
      cls->initWithPhoneNumberAppID = [make](const std::string& p, const std::string& a) {
        return make(p, a, std::nullopt, true);
      };
    }
    return cls;
  }
};

// Sends the conversion service's queries to one script and everything else
// (config fetches, uploads) to another.
class RoutingHttpClient : public platform::network::HttpClient {
 public:
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   platform::network::HttpCompletion completion) override {
    // A match at position 0 is a prefix test; the base appearing later in another URL does not
    // count.
    const bool toService = request.url.rfind(kServiceBase, 0) == 0;
    return (toService ? service : measurement)->send(std::move(request), std::move(queue), std::move(completion));
  }
  std::size_t inFlightCount() const override { return service->inFlightCount() + measurement->inFlightCount(); }

  std::shared_ptr<ScriptedHttpClient> service = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<ScriptedHttpClient> measurement = std::make_shared<ScriptedHttpClient>();
};

ScriptedHttpClient::Answer answer(int status, const std::string& body = "", double delay = 0) {
  ScriptedHttpClient::Answer out;
  out.status = status;
  out.body = platform::Data(body.begin(), body.end());
  out.delaySeconds = delay;
  return out;
}

// Runs the engine on the fake clock with two scripted servers, one for conversion queries and one
// for the rest. A test fills in the members below, calls start(), hands over user data and then
// reads the queries sent, the codes logged and the properties stored.
class OnDeviceConversion : public EngineFixture {
 protected:
  OnDeviceConversion() {
    // The members are read when this function runs, not when the fixture is built, so a test has
    // to set linked, clientClass, launchArguments and serverValues before start().
    adjustDependencies = [this](VAZMeasurement::Dependencies& deps) {
      deps.network = std::make_shared<VULNetwork>("127.0.0.1", router);
      // With linked false the dependency is left untouched, which stands for an app without the
      // client library. A class chosen by the test takes precedence over the library's default
      // one.
      if (linked) deps.privateSetMembershipClientClass = clientClass ? clientClass : library.makeClass();
      deps.launchArguments = launchArguments;
      if (serverValues) {
        deps.remoteConfigFactory = [this](const std::string& appID, VAZDatabase* database) {
          VAZRemoteConfig::Dependencies configDependencies;
          configDependencies.monitor = rec.monitor;
          configDependencies.clock = clock;
          return VAZRemoteConfig::create(appID, database, measurementConfigWith(*serverValues, appID),
                                         configDependencies);
        };
      }
    };
  }

  // Hands the user data over as the app does; the entry holds later calls
  // for half a second after each.
  void setUserData(const Dictionary& data) {
    // The first pump delivers the call, and the half second lets the hold run out so that the next
    // call is not delayed. Each call therefore moves the clock by 0.5 s, which tests with exact
    // times have to subtract.
    VAZAnalytics::setUserData(data);
    pump();
    clock->advance(0.5);
    pump();
  }
  void email(const std::string& address = kEmail) { setUserData({{"email_address", Value(address)}}); }
  std::vector<platform::network::HttpRequest> queries() { return router->service->requests(); }
  // A missing property reads as 0, so a zero here does not tell whether the count was ever stored.
  std::int64_t count(const char* name) {
    auto attribute = userAttribute(name);
    return attribute ? attribute->value().int64Value() : 0;
  }
  // The events of that name, stored or already bundled.
  std::vector<VAZPBEvent> events(const std::string& name) {
    // Both places are searched because an event may already have moved from the raw events into a
    // bundle by the time a test looks. A failed bundle query adds nothing to the result.
    std::vector<VAZPBEvent> out;
    for (const auto& raw : rawEvents()) {
      if (raw.rawEvent().name() == name) out.push_back(raw.rawEvent().protoEvent());
    }
    platform::Error error;
    for (const auto& row : database().queryBundlesWithCountLimit(1000, 1 << 30, &error).value_or(
             std::vector<VAZDatabase::BundleRow>{})) {
      for (auto& event : eventsNamed(row.bundle, name)) out.push_back(event);
    }
    return out;
  }

  std::shared_ptr<RoutingHttpClient> router = std::make_shared<RoutingHttpClient>();
  FakeClientLibrary library;
  std::shared_ptr<VAZPrivateSetMembershipClientClass> clientClass;
  bool linked = true;
  std::vector<std::string> launchArguments;
  // Settings from a server config instead of the defaults.
  std::optional<std::vector<std::pair<std::string, std::string>>> serverValues;
};

// Integer parameters come back as decimal text, so a flag stored as the number 1 compares equal to
// "1". A parameter that is absent gives an empty text.
std::string parameterText(const VAZPBEvent& event, const std::string& name) {
  for (const auto& parameter : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    if (NANOGetString(parameter, EventParamField::kName) == name) {
      return NANOGetString(parameter, EventParamField::kStringValue).value_or(std::to_string(NANOGetInt64(parameter, EventParamField::kIntValue)));
    }
  }
  return "";
}

// Both kinds of input log 23233 once, and the start count stays 0, so a failed attempt does not
// use up a start. The second half restarts the engine over the same stored data to show that a
// count kept there changes what is logged at start.
TEST_F(OnDeviceConversion, WithoutTheClientLibraryEveryAttemptFailsAndNothingIsSent) {
  linked = false;
  start();
  EXPECT_FALSE(rec.hasCode(23254));  // nothing was ever counted
  email();
  setUserData({{"phone_number", Value(kPhone)}});
  const auto codes = rec.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23233), 2);
  EXPECT_TRUE(queries().empty());
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMStartCount(), 0);

  // A count kept from a build that had the library is reported at start.
  centre().scheduleOnWorkerQueue("test", [](VAZMeasurement& self) {
    self.setUserAttributeOnWorkerQueue(*VAZUserAttribute::initWithOrigin("auto", "_psmcount", VAZValue(std::int64_t{1}), 0));
  });
  // The scheduled write has to run before the engine is torn down, or the next start would find no
  // count.
  pump();
  VAZAnalytics::resetForTesting();
  pump();
  // The fixture's own reference has to go as well, so that start() builds a new engine. Clearing
  // the codes afterwards makes sure that 23254 comes from the second start.
  centreRef.reset();
  rec.clear();
  start();
  EXPECT_TRUE(rec.hasCode(23254));
}

// Follows one successful attempt from the call to the stored value, the count and the event, and
// then shows that a second call is refused once a match is kept.
TEST_F(OnDeviceConversion, AMatchIsStoredReportedInRealTimeAndEndsFurtherAttempts) {
  router->service->enqueue(answer(200, R"({"match":"segment-7"})"));
  start();
  EXPECT_TRUE(rec.hasCode(23253));
  email();

  ASSERT_EQ(library.clients.size(), 1u);
  const FakePSMClient& client = *library.clients[0];
  EXPECT_EQ(client.input, kEmail);
  EXPECT_EQ(client.appID, "com.example.measured");
  EXPECT_EQ(client.prefixBits, 14);
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 1u);
  const auto& query = sent[0];
  EXPECT_EQ(query.method, "GET");
  // The time of first open is sent in seconds, moved up to the next full minute: 125 becomes (125
  // / 60 + 1) * 60 = 180. A time exactly on a minute moves as well, from 120 to 180.
  const std::int64_t firstOpen = persisted->firstOpenTimestampMilliseconds() / 1000;
  // The query carries the count from before it was sent, hence psm_count=0 here, although the
  // stored count is 1 once the answer is in.
  EXPECT_EQ(query.url, std::string(kServiceBase) + "?p=" + client.hashPrefix() + "&retry=0&psm_count=0" +
                           "&timestamp_first_open=" + std::to_string((firstOpen / 60 + 1) * 60));
  EXPECT_EQ(query.timeoutSeconds, 60);
  EXPECT_TRUE(rec.hasCode(23225));
  EXPECT_TRUE(rec.hasCode(23229));

  ASSERT_TRUE(userAttribute("_psmvalue"));
  EXPECT_EQ(*userAttribute("_psmvalue")->value().stringValue(), "segment-7");
  EXPECT_EQ(userAttribute("_psmvalue")->origin(), "auto");
  EXPECT_EQ(count("_psmcount"), 1);
  const auto fx = events("_fx");
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(parameterText(fx[0], "_fxs"), "psm");
  EXPECT_EQ(parameterText(fx[0], "_r"), "1");  // real time
  // A finished attempt releases the client and clears the progress flag; a client kept here would
  // mean that a retry is still expected.
  EXPECT_FALSE(centre().onDeviceConversionReporter()->privateSetMembershipClient());
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());

  // The address went only to the client: not into a log line, a property
  // or an event.
  for (const auto& line : rec.logger->lines()) EXPECT_EQ(line.message.find(kEmail), std::string::npos) << line.message;
  // Internal properties are included, since the engine's own entries are where a copied address
  // would be easiest to miss.
  platform::Error error;
  auto properties = database().userAttributesIncludingInternal(true, &error);
  ASSERT_TRUE(properties);
  for (const auto& property : *properties) {
    const std::string* value = property.value().stringValue();
    EXPECT_TRUE(!value || value->find(kEmail) == std::string::npos) << property.name();
  }

  // The stored match alone causes this refusal: only one start has been made and no query is
  // running.
  email();
  EXPECT_TRUE(rec.hasCode(23237));
  EXPECT_EQ(queries().size(), 1u);
}

// An empty match leaves neither a property nor an event, and the client is released. The phone
// number has its own count, sent as 0 and then as 1, while PSMStartCount covers the whole run and
// reaches 2. Its prefix is 11 bits, against 14 for an e-mail address.
TEST_F(OnDeviceConversion, NoMatchEndsTheAttemptAndANewCallStartsAnother) {
  router->service->setDefault(answer(200, R"({"match":""})"));
  start();
  setUserData({{"phone_number", Value(kPhone)}});
  ASSERT_EQ(library.clients.size(), 1u);
  EXPECT_EQ(library.clients[0]->prefixBits, 11);
  EXPECT_NE(queries()[0].url.find("&psm_phone_count=0"), std::string::npos);
  EXPECT_TRUE(rec.hasCode(23230));
  EXPECT_FALSE(userAttribute("_psmvalue"));
  EXPECT_EQ(count("_psmcountph"), 1);
  EXPECT_FALSE(centre().onDeviceConversionReporter()->privateSetMembershipClient());

  setUserData({{"phone_number", Value(kPhone)}});
  ASSERT_EQ(queries().size(), 2u);
  EXPECT_NE(queries()[1].url.find("&psm_phone_count=1"), std::string::npos);
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMStartCount(), 2);
  EXPECT_TRUE(events("_fx").empty());
}

// One client serves the first query and its four retries, as its recorded retry counts from 0 to 4
// show. After that the reporter gives up, and a further call in the same run is refused with
// 23238.
TEST_F(OnDeviceConversion, FailedQueriesRetryWithDoublingDelaysUpToTheLimit) {
  router->service->setDefault(answer(500, "<html>busy</html>"));
  start();
  const double started = clock->now();
  email();
  ASSERT_EQ(queries().size(), 1u);
  // 300, 600, 1200 and 2400 s after each failure; then the limit.
  const double expectedAt[] = {300, 900, 2100, 4500};
  std::size_t seen = 1;
  for (double at : expectedAt) {
    // Moves to one second before the expected retry, whatever time has already passed. In the
    // first round email() has used 0.5 s, so the clock advances 300 - 1 - 0.5 = 298.5 s to 299,
    // and the extra second below reaches 300.
    clock->advance(at - 1 - (clock->now() - started));
    pump();
    EXPECT_EQ(queries().size(), seen) << "too early at " << at;
    clock->advance(1);
    pump();
    EXPECT_EQ(queries().size(), ++seen) << "not retried at " << at;
  }
  EXPECT_TRUE(rec.hasCode(23228));
  EXPECT_TRUE(rec.hasCode(23231));
  // Another doubling would mean a retry after 4800 s, so 20000 s would be long enough to reveal a
  // sixth query.
  clock->advance(20000);
  pump();
  EXPECT_EQ(queries().size(), 5u);
  EXPECT_EQ(library.clients[0]->retryCounts, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(count("_psmcount"), 5);  // every answered query counts
  email();
  EXPECT_TRUE(rec.hasCode(23238));  // this run has used its retries
}

// Between the time-out and the retry only the alarm may remain: neither the progress flag nor the
// pending network flag stays set. The query that timed out counts as well, so _psmcount ends at 2.
TEST_F(OnDeviceConversion, ATimedOutQueryIsRetriedAndItsAnswerThenCounts) {
  ScriptedHttpClient::Answer timedOut;
  timedOut.error = platform::Error{platform::network::kNetworkErrorDomain, platform::network::kNetworkErrorTimedOut,
                                   "The request timed out.", {}};
  router->service->enqueue(timedOut);
  router->service->enqueue(answer(200, R"({"match":"late"})"));
  start();
  email();
  EXPECT_TRUE(rec.hasCode(23228));
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());
  EXPECT_FALSE(centre().isNetworkRequestPending());
  ASSERT_TRUE(centre().onDeviceConversionReporter()->PSMRetryAlarm());
  clock->advance(300);
  pump();
  ASSERT_EQ(queries().size(), 2u);
  EXPECT_NE(queries()[1].url.find("retry=1"), std::string::npos);
  EXPECT_EQ(*userAttribute("_psmvalue")->value().stringValue(), "late");
  EXPECT_EQ(count("_psmcount"), 2);
}

// The upload's answer takes 5 s, which keeps the network busy while the address arrives. The query
// is marked as postponed instead of being refused, and the end of the upload starts it without
// another call from the app.
TEST_F(OnDeviceConversion, AQueryWaitsForTheUploadOnTheWireAndRunsAfterIt) {
  router->service->enqueue(answer(200, R"({"match":"after-upload"})"));
  router->measurement->setDefault(answer(204, "", 5));
  start();
  centre().scheduleOnWorkerQueue("test", [](VAZMeasurement& self) { self.uploadData(); });
  pump();
  ASSERT_EQ(router->measurement->requests().size(), 1u);
  ASSERT_TRUE(centre().isNetworkRequestPending());

  email();
  EXPECT_TRUE(rec.hasCode(23232));
  EXPECT_TRUE(centre().onDeviceConversionReporter()->isPSMRequestPostponed());
  EXPECT_TRUE(queries().empty());

  // Half a second already went by in email(), so these 5 s carry the clock past the end of the
  // upload.
  clock->advance(5);
  pump();
  ASSERT_EQ(queries().size(), 1u);
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestPostponed());
  EXPECT_EQ(*userAttribute("_psmvalue")->value().stringValue(), "after-upload");
}

// The first answer takes 30 s, so the second address arrives while the query is out. It is refused
// with 23235 before a client is made for it, which is why the library still holds one.
TEST_F(OnDeviceConversion, AQueryInProgressRefusesAnotherStart) {
  router->service->enqueue(answer(200, R"({"match":""})", 30));
  start();
  email();
  EXPECT_TRUE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());
  email("other@example.com");
  EXPECT_TRUE(rec.hasCode(23235));
  EXPECT_EQ(library.clients.size(), 1u);
  clock->advance(30);
  pump();
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());
}

// What the gate and the input checks refuse, and what they let through.
struct GateCase {
  const char* name;
  std::vector<Dictionary> calls;  // in order; the last one is judged
  double daysAfterFirstOpen;
  std::vector<std::pair<std::string, std::string>> settings;
  bool phoneSupport;
  std::int64_t refusal;  // 0: the last call queries
};
// For a call that is dropped without a code to look for; the test then checks only that no query
// went out and that 23225 was not logged.
constexpr std::int64_t kSilentRefusal = -1;

// GoogleTest finds this by its name and shows the case's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class OnDeviceConversionGate : public OnDeviceConversion, public ::testing::WithParamInterface<GateCase> {};

TEST_P(OnDeviceConversionGate, RefusesOrQueries) {
  const GateCase& c = GetParam();
  // The client class and the server settings are taken up while the engine is being built, so both
  // have to be in place before start().
  clientClass = library.makeClass(true, c.phoneSupport);
  router->service->setDefault(answer(200, "{}"));
  if (!c.settings.empty()) serverValues = c.settings;
  start();
  clock->advance(c.daysAfterFirstOpen * 86400);
  // All calls but the last only prepare the state. The query count is taken and the codes are
  // cleared after them, so that a 23225 from an earlier call cannot pass for the judged one.
  for (std::size_t i = 0; i + 1 < c.calls.size(); ++i) setUserData(c.calls[i]);
  const std::size_t before = queries().size();
  rec.clear();
  setUserData(c.calls.back());
  if (c.refusal == 0) {
    EXPECT_EQ(queries().size(), before + 1);
    EXPECT_TRUE(rec.hasCode(23225));
  } else {
    EXPECT_EQ(queries().size(), before);
    if (c.refusal != kSilentRefusal) {
      EXPECT_TRUE(rec.hasCode(c.refusal)) << c.refusal;
    }
    EXPECT_FALSE(rec.hasCode(23225));
  }
}

const Dictionary kEmailCall{{"email_address", Value(kEmail)}};
const Dictionary kPhoneCall{{"phone_number", Value(kPhone)}};

// Neighbouring cases bracket each limit. An e-mail address at 59 days queries and at 61 days is
// refused, until a setting of 90 lets it through; the third start of a run passes and the fourth
// is refused, until the limit is raised to 4. The scripted "{}" answer holds no match, so no case
// is stopped by a stored value.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnDeviceConversionGate,
    ::testing::Values(
        GateCase{"EmailWithinTheWindow", {kEmailCall}, 59, {}, true, 0},
        GateCase{"OutsideTheFirstOpenWindow", {kEmailCall}, 61, {}, true, 23261},
        GateCase{"WiderWindowFromTheServer", {kEmailCall}, 61, {{"measurement.psm_signin_delay", "90"}}, true, 0},
        GateCase{"FeatureOff", {kEmailCall}, 0, {{"measurement.psm_enabled", "0"}}, true, kSilentRefusal},
        GateCase{"ThirdStartOfTheRun", {kEmailCall, kEmailCall, kEmailCall}, 0, {}, true, 0},
        GateCase{"FourthStartOfTheRun", {kEmailCall, kEmailCall, kEmailCall, kEmailCall}, 0, {}, true, 23236},
        GateCase{"FourthStartWithALargerLimit",
                 {kEmailCall, kEmailCall, kEmailCall, kEmailCall}, 0, {{"measurement.psm_start_count", "4"}}, true, 0},
        GateCase{"EmptyEmail", {{{"email_address", Value("")}}}, 0, {}, true, 23234},
        GateCase{"EmailThatIsNotText", {{{"email_address", Value(5)}}}, 0, {}, true, 23234},
        GateCase{"EmptyPhone", {{{"phone_number", Value("")}}}, 0, {}, true, 23239},
        GateCase{"PhoneWithoutSupport", {kPhoneCall}, 0, {}, false, 23262},
        GateCase{"Phone", {kPhoneCall}, 0, {}, true, 0},
        // A refused e-mail leaves the phone number to be tried.
        GateCase{"EmptyEmailThenPhone", {{{"email_address", Value("")}, {"phone_number", Value(kPhone)}}}, 0, {}, true,
                 0}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Only one client is made, and the count for phone numbers stays 0, so the number is not tried
// after the address has been accepted.
TEST_F(OnDeviceConversion, WithBothAnEmailAndAPhoneNumberOnlyTheEmailIsUsed) {
  router->service->setDefault(answer(200, "{}"));
  start();
  setUserData({{"email_address", Value(kEmail)}, {"phone_number", Value(kPhone)}});
  ASSERT_EQ(library.clients.size(), 1u);
  EXPECT_EQ(library.clients[0]->input, kEmail);
  EXPECT_EQ(count("_psmcount"), 1);
  EXPECT_EQ(count("_psmcountph"), 0);
}

// A failed query leaves its client waiting for the retry alarm, yet a new call may still start at
// once, up to three times. The fourth call has to be refused without sending the waiting client's
// query again. Only about two seconds pass, far less than the 300 s retry delay, so an extra query
// could only come from that call.
TEST_F(OnDeviceConversion, ARefusedCallDoesNotRestartTheClientHeldForARetry) {
  router->service->setDefault(answer(503));
  start();
  email();
  email();
  email();  // three starts: the run's limit
  ASSERT_EQ(queries().size(), 3u);
  ASSERT_TRUE(centre().onDeviceConversionReporter()->privateSetMembershipClient());  // held for its retry
  email();
  EXPECT_TRUE(rec.hasCode(23236));
  EXPECT_EQ(queries().size(), 3u);
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMStartCount(), 3);
}

// The attempt stops after the client is made but before anything is sent. Both flags have to be
// clear afterwards, because a progress flag left set would refuse the next start.
TEST_F(OnDeviceConversion, AClientWithoutAURLSendsNothing) {
  library.validURLs = false;
  start();
  email();
  EXPECT_TRUE(rec.hasCode(23227));
  EXPECT_TRUE(queries().empty());
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());
  EXPECT_FALSE(centre().isNetworkRequestPending());
}

// The 300-character match is dropped whole, not shortened, and the event is left out with it. The
// answered query still counts, and the attempt still ends.
TEST_F(OnDeviceConversion, AMatchTooLongForThePropertyIsNotKeptNorReported) {
  router->service->setDefault(answer(200, R"({"match":")" + std::string(300, 'x') + R"("})"));
  start();
  email();
  EXPECT_TRUE(rec.hasCode(23263));
  EXPECT_FALSE(userAttribute("_psmvalue"));
  EXPECT_TRUE(events("_fx").empty());
  EXPECT_EQ(count("_psmcount"), 1);
  EXPECT_FALSE(centre().onDeviceConversionReporter()->isPSMRequestInProgress());
}

// The first case meets all the conditions and is the only one that sends the key. Each of the
// others changes a single condition: debug mode, the launch argument, the store, or the key
// itself.
TEST_F(OnDeviceConversion, TheDebugKeyIsSentOnlyInADebugRunOutsideTheStoreLaunchedForIt) {
  struct Case {
    bool fromAppStore, debugMode, argument;
    std::optional<std::string> key;
    bool sent;
  };
  const Case cases[] = {
      {false, true, true, "dbg-key", true},  {false, false, true, "dbg-key", false},
      {false, true, false, "dbg-key", false}, {true, true, true, "dbg-key", false},
      {false, true, true, std::nullopt, false},
  };
  router->service->setDefault(answer(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fromAppStore << c.debugMode << c.argument << c.key.has_value());
    // Host facts and launch arguments are set before start(), and debug mode on the monitor after
    // it but before the call that builds the query.
    VAZHostFacts facts;
    facts.fromAppStore = c.fromAppStore;
    VAZHostFacts::setCurrent(facts);
    launchArguments = c.argument ? std::vector<std::string>{"-DebugOnDeviceConversionMeasurement"}
                                 : std::vector<std::string>{};
    library.debugKey = c.key;
    start();
    rec.monitor->setDebugModeEnabled(c.debugMode);
    email();
    ASSERT_FALSE(queries().empty());
    // Queries of earlier cases stay in the script's list, so the last one belongs to the current
    // case.
    const std::string url = queries().back().url;
    EXPECT_EQ(url.find("&debug_psm_key=dbg-key") != std::string::npos, c.sent) << url;
    rec.monitor->setDebugModeEnabled(false);
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
  }
  // The facts are set through a static call and would otherwise carry over into later tests.
  VAZHostFacts::setCurrent({});
}

// Each round shuts the engine down, moves the clock and starts it again over the same stored data,
// so the check covers what a restart finds.
TEST_F(OnDeviceConversion, AMatchExpiresWithItsCountsAfterNinetyDays) {
  router->service->enqueue(answer(200, R"({"match":"old"})"));
  start();
  email();
  ASSERT_TRUE(userAttribute("_psmvalue"));
  // The steps add up: the first restart is 89 days after the match, when it is still there, and
  // the second is at 91 days, when both value and count are gone.
  for (double days : {89.0, 2.0}) {
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    clock->advance(days * 86400);
    start();
    if (days == 89.0) {
      EXPECT_TRUE(userAttribute("_psmvalue"));
    } else {
      EXPECT_FALSE(userAttribute("_psmvalue"));
      EXPECT_FALSE(userAttribute("_psmcount"));
    }
  }
}

// Three calls use up the run's starts; after the wipe the counter is back at 0 without a restart
// of the engine.
TEST_F(OnDeviceConversion, AWipeOfAnalyticsDataResetsTheRunsCounts) {
  router->service->setDefault(answer(200, "{}"));
  start();
  email();
  email();
  email();
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMStartCount(), 3);
  ASSERT_TRUE(VAZAnalytics::isAnalyticsEnabled());
  centre().scheduleOnWorkerQueue("test", [](VAZMeasurement& self) { self.wipeoutAnalyticsDataAndResetComponents(); });
  pump();
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMStartCount(), 0);
  EXPECT_EQ(centre().onDeviceConversionReporter()->PSMRetryCount(), 0);
}

// The facade's calls: a missing address is sent as an empty one (and
// refused), a phone number reaches the client, nothing passes while
// analytics is disabled.
TEST_F(OnDeviceConversion, TheFacadeHandsTheAddressOrNumberToTheEngine) {
  // The app object is shared across the process, so it is reset before the test and again at the
  // end, where the registered class is removed too.
  services::VOVApp::resetForTesting();
  router->service->setDefault(answer(200, "{}"));
  prepareEntry();
  VOVAnalyticsConnector::load();
  ASSERT_TRUE(services::VOVApp::configureWithOptions(services::VOVOptions(kTestAppID, "1234567890")));
  pump();
  // Configuring the app creates the engine here in place of start(), so the fixture's reference
  // has to be taken from the shared instance.
  centreRef = VAZMeasurement::sharedInstance();

  VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(std::nullopt);
  pump();
  clock->advance(0.5);
  pump();
  EXPECT_TRUE(rec.hasCode(23234));
  VOVAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber(std::string(kPhone));
  pump();
  clock->advance(0.5);
  pump();
  // A single client proves that the missing address was refused before one was made; the phone
  // number made this one.
  ASSERT_EQ(library.clients.size(), 1u);
  EXPECT_EQ(library.clients[0]->input, kPhone);
  EXPECT_TRUE(library.clients[0]->phone);

  VOVAnalytics::setAnalyticsCollectionEnabled(false);
  pump();
  VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(std::string(kEmail));
  pump();
  // The call stops at 25044 while collection is off, and the number of clients shows that the
  // address went no further.
  EXPECT_TRUE(rec.hasCode(25044));
  EXPECT_EQ(library.clients.size(), 1u);
  services::VOVApp::resetForTesting();
  VAZRuntimeClasses::unregisterClass("VOVAnalytics");
}

// The real client against a loopback server that is both the measurement
// service and the conversion service: the match travels in the next upload.
TEST(OnDeviceConversionEndToEnd, AMatchIsUploadedAsTheConversionEventAndProperty) {
  // Uses the real HTTP path in place of the scripted router, with the fake client's base pointing
  // at the harness server. Base, dependencies, config and handler are all set before the engine
  // starts.
  EngineHarness engine;
  FakeClientLibrary library;
  library.base = engine.server.url() + "/psm";
  engine.adjustDependencies = [&library](VAZMeasurement::Dependencies& deps) {
    deps.privateSetMembershipClientClass = library.makeClass();
  };
  engine.config = serverConfig({});
  engine.setHandler([&engine](const platform::testing::RecordedRequest& request) {
    // Only the conversion path is answered here; config fetches and uploads fall through to the
    // harness's usual answers.
    if (request.path == "/psm") return EngineHarness::Answer{200, {}, R"({"match":"high-value"})", 0};
    return engine.defaultAnswer(request);
  });
  engine.start();
  VAZAnalytics::setUserData({{"email_address", Value(kEmail)}});
  engine.pump();
  engine.settleNetwork();
  ASSERT_TRUE(engine.advanceUntilRequests(3, 600));
  engine.advance(120, 5);
  engine.settleNetwork();

  std::size_t queriesSeen = 0;
  for (const auto& request : engine.requests()) {
    if (request.raw.path != "/psm") continue;
    ++queriesSeen;
    EXPECT_EQ(request.raw.method, "GET");
    EXPECT_NE(request.raw.query.find("psm_count=0"), std::string::npos) << request.raw.query;
    // Looks for the part of the address before the at sign, so an address with that sign
    // percent-encoded would be found as well.
    EXPECT_EQ(request.raw.query.find("someone"), std::string::npos);
  }
  EXPECT_EQ(queriesSeen, 1u);
  // Gathered over all bundles, because the event and the property need not arrive in the same one.
  bool uploadedFx = false, uploadedValue = false;
  for (const auto& bundle : engine.uploadedBundles()) {
    if (!eventsNamed(bundle, "_fx").empty()) uploadedFx = true;
    if (auto value = userAttribute(bundle, "_psmvalue"); value && NANOGetString(*value, UserAttributeField::kStringValue) == "high-value") {
      uploadedValue = true;
    }
  }
  EXPECT_TRUE(uploadedFx);
  EXPECT_TRUE(uploadedValue);
}

}  // namespace
}  // namespace measurement::test
