// The public facade: start through the configured default app, the
// configured checks at the door, and the interceptor and listeners.
#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVInstallations.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

// Runs the tests through the public entry points. The configured app and the class registry are
// process-wide, so the fixture resets the app on both sides of a test and removes the registered
// class afterwards; otherwise one test's configuration would leak into the next.
class Facade : public EngineFixture {
 protected:
  Facade() { services::VOVApp::resetForTesting(); }
  ~Facade() override {
    services::VOVApp::resetForTesting();
    VAZRuntimeClasses::unregisterClass("VOVAnalytics");
  }
  // Prepares the entry as the application would, then configures the
  // default app, which starts analytics through the facade.
  void configureApp(bool collectionEnabled = true) {
    // The order matters: configuring the app starts analytics at once, so the entry must be
    // prepared and the connector loaded before that.
    prepareEntry();
    VOVAnalyticsConnector::load();
    services::VOVOptions options(kTestAppID, "1234567890");
    // Written only when collection is off. In the usual case the option stays unset, as in an
    // application that says nothing about it.
    if (!collectionEnabled) options.analyticsCollectionEnabled = false;
    // A failure here leaves this helper but not the calling test, which is why several tests check
    // centreRef right after the call.
    ASSERT_TRUE(services::VOVApp::configureWithOptions(options));
    pump();
    centreRef = VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr;
  }
  // Tells whether an event of that name is in the raw event store. Calls through the facade are
  // handled on queues, so pump before asking.
  bool stored(const std::string& name) {
    const auto names = rawEventNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

TEST_F(Facade, ConfiguringTheDefaultAppStartsAnalytics) {
  configureApp();
  ASSERT_TRUE(centreRef);
  VOVAnalytics::logEventWithName("tutorial_begin", Dictionary{{"step", Value(1)}});
  VOVAnalytics::setUserPropertyString(Value("blue"), "color");
  // Both calls above only take effect once the queues have run, so the store is checked after this
  // pump.
  pump();
  EXPECT_TRUE(stored("_f"));
  EXPECT_TRUE(stored("tutorial_begin"));
  EXPECT_TRUE(userAttribute("color"));
  EXPECT_EQ(VOVAnalytics::appInstanceID(), identity->appInstanceID());
}

TEST_F(Facade, ConfiguringTheDefaultAppHandsTheInstallationIDToTheIdentity) {
  services::VOVServiceContext context;
  context.folder = temp.path() / "Library" / "Application Support" / "ZidediriInstallations";
  context.clock = clock;
  context.queue = componentQueue;
  context.http = http;
  context.options = services::VOVOptions(kTestAppID, "1234567890");
  auto installations = std::make_shared<services::VOVInstallations>(std::move(context));
  // Installed before the app is configured, because the start through the facade is what picks up
  // the id.
  services::VOVInstallations::setInstallations(installations);
  std::optional<std::string> expected;
  // The completion writes to a local variable by reference; the pump below runs it while that
  // variable is still alive.
  installations->installationIDWithCompletion(
      [&](std::optional<std::string> id, std::optional<platform::Error>) { expected = std::move(id); });
  pump();
  ASSERT_TRUE(expected);

  configureApp();
  ASSERT_TRUE(centreRef);
  EXPECT_EQ(identity->zidediriInstallationID(), expected);
  // A new installation id follows.
  installations->deleteWithCompletion([](std::optional<platform::Error>) {});
  pump();
  std::optional<std::string> renewed;
  installations->installationIDWithCompletion(
      [&](std::optional<std::string> id, std::optional<platform::Error>) { renewed = std::move(id); });
  pump();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, expected);
  // The identity follows the renewal without a second configuration or a restart.
  EXPECT_EQ(identity->zidediriInstallationID(), renewed);
  EXPECT_FALSE(rec.hasCode(25038));
  // The shared pointer is process-wide and the fixture does not reset it, so the test clears it
  // itself.
  services::VOVInstallations::setInstallations(nullptr);
}

TEST_F(Facade, CollectionSwitchOfTheServiceFileIsObeyed) {
  configureApp(false);
  ASSERT_TRUE(centreRef);
  // Analytics does start with the switch off; it is merely disabled. That is why the call below
  // can enable it in the same run.
  EXPECT_FALSE(centre().isEnabled());
  VOVAnalytics::setAnalyticsCollectionEnabled(true);
  pump();
  EXPECT_TRUE(centre().isEnabled());
  // The switch is kept for the next launch.
  EXPECT_EQ(persisted->measurementEnabledState(), 1);
}

TEST_F(Facade, CallsBeforeConfigurationAreRefusedAtTheDoor) {
  start();  // the engine runs, but the default app is not configured
  VOVAnalytics::logEventWithName("too_early", std::nullopt);
  VOVAnalytics::setUserPropertyString(Value("x"), "early_prop");
  VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(std::nullopt);
  pump();
  // The engine is running here, so the missing event and property show a refusal by the facade and
  // not an engine that was unable to store them.
  EXPECT_FALSE(stored("too_early"));
  EXPECT_FALSE(userAttribute("early_prop"));
  EXPECT_TRUE(rec.hasCode(25018));
  EXPECT_TRUE(rec.hasCode(25019));
  EXPECT_TRUE(rec.hasCode(25051));
  // The user id has no such check.
  VOVAnalytics::setUserID(Value("u-1"));
  pump();
  // The user id is kept as the user attribute "_id", which is where a successful call shows.
  EXPECT_TRUE(userAttribute("_id"));
}

TEST_F(Facade, InterceptorTakesPublicEventsUntilTheyAreLoggedAgainPastIt) {
  configureApp();
  struct Intercepted {
    std::string origin, name;
    Dictionary parameters;
    double timestamp;
  };
  std::vector<Intercepted> intercepted;
  // Set before the event is logged, so the defaults are already merged into the parameters the
  // interceptor receives.
  VOVAnalytics::setDefaultEventParameters(Dictionary{{"default_one", Value("d")}});
  VOVAnalytics::setLogEventInterceptor(
      [&](const std::string& origin, const std::string& name, const Dictionary& parameters, double timestamp) {
        intercepted.push_back({origin, name, parameters, timestamp});
      });
  pump();
  VOVAnalytics::logEventWithName("tagged_event", Dictionary{{"p", Value(1)}});
  VOVAnalytics::logInternalEventWithOrigin("auto", "_internal_one", std::nullopt);
  pump();
  // Two events were logged but one was intercepted: the public one, which is withheld from the
  // store until someone logs it again.
  ASSERT_EQ(intercepted.size(), 1u);
  EXPECT_EQ(intercepted[0].name, "tagged_event");
  EXPECT_EQ(intercepted[0].origin, "app");
  EXPECT_EQ(intercepted[0].parameters.at("default_one"), Value("d"));
  EXPECT_FALSE(stored("tagged_event"));
  EXPECT_TRUE(stored("_internal_one"));  // internal events pass by

  // The tag manager logs it again past the interceptor: now it is stored,
  // without default parameters added a second time.
  VOVAnalytics::logEventWithOrigin("app+tagm", true, "tagged_event", intercepted[0].parameters,
                                   intercepted[0].timestamp, false, true);
  pump();
  ASSERT_TRUE(stored("tagged_event"));
  // Still one: the second logging was not handed to the interceptor again, which would otherwise
  // go round in a loop.
  EXPECT_EQ(intercepted.size(), 1u);

  // A null interceptor removes the current one, and public events are stored directly again.
  VOVAnalytics::setLogEventInterceptor(nullptr);
  pump();
  VOVAnalytics::logEventWithName("after_clear", std::nullopt);
  pump();
  EXPECT_TRUE(stored("after_clear"));
}

TEST_F(Facade, ListenersHearAcceptedEventsUntilRemoved) {
  configureApp();
  std::vector<std::string> first, second;
  auto a = VOVAnalytics::addLogEventListener([&](const VAZEvent& e) { first.push_back(e.name()); });
  auto b = VOVAnalytics::addLogEventListener([&](const VAZEvent& e) { second.push_back(e.name()); });
  // Zero is not a valid token, and two listeners get different ones, so that removing one cannot
  // hit the other.
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  pump();
  VOVAnalytics::logEventWithName("heard_twice", std::nullopt);
  pump();
  // The pumps around this call fix the order: the first event is delivered while both listeners
  // are registered, and the removal is done before the second is logged.
  VOVAnalytics::removeLogEventListener(a);
  pump();
  VOVAnalytics::logEventWithName("heard_once", std::nullopt);
  // Events of origin "am" skip listeners.
  VOVAnalytics::logInternalEventWithOrigin("am", "_ad_event", std::nullopt);
  pump();
  EXPECT_EQ(first, std::vector<std::string>{"heard_twice"});
  EXPECT_EQ(second, (std::vector<std::string>{"heard_twice", "heard_once"}));
  // Skipping the listeners does not mean dropping the event; it is stored like the others.
  EXPECT_TRUE(stored("_ad_event"));

  // Removing an unknown token is refused and changes nothing.
  VOVAnalytics::removeLogEventListener(a);
  VOVAnalytics::addLogEventListener(nullptr);
  pump();
  VOVAnalytics::logEventWithName("still_heard", std::nullopt);
  pump();
  EXPECT_EQ(second.back(), "still_heard");
}

TEST_F(Facade, ConsentDeniedHidesTheAppInstanceID) {
  configureApp();
  ASSERT_TRUE(VOVAnalytics::appInstanceID());
  VOVAnalytics::setConsent(Dictionary{{"analytics_storage", Value("denied")}});
  pump();
  // The id is hidden rather than reported with an error, and it is available again once consent is
  // granted.
  EXPECT_FALSE(VOVAnalytics::appInstanceID());
  VOVAnalytics::setConsent(Dictionary{{"analytics_storage", Value("granted")}});
  pump();
  EXPECT_TRUE(VOVAnalytics::appInstanceID());
}

TEST_F(Facade, SessionIDReachesTheCallerThroughTheFacade) {
  configureApp();
  // The outer optional tells whether the completion ran, the inner one whether it brought an id. A
  // completion that never came can thus be told from one that had no session.
  std::optional<std::optional<std::int64_t>> answer;
  VOVAnalytics::sessionIDWithCompletion([&](std::optional<std::int64_t> id) { answer = id; });
  pump();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  // The id handed out must be the one the engine keeps as the user attribute "_sid".
  EXPECT_EQ(**answer, userAttribute("_sid")->value().int64Value());
}

TEST_F(Facade, OtherLibrariesObtainTheConnectorFromTheDefaultApp) {
  configureApp();
  ASSERT_TRUE(centreRef);
  auto container = services::VOVApp::defaultApp()->container();
  ASSERT_TRUE(container);
  auto interop = container->instanceFor<services::VOVAnalyticsInterop>();
  ASSERT_TRUE(interop);
  // The container is asked for the interface; the cast shows that the facade's connector is what
  // stands behind it.
  EXPECT_TRUE(std::dynamic_pointer_cast<VOVAnalyticsConnector>(interop));
  // Not kept: every request makes a new one.
  EXPECT_NE(container->instanceFor<services::VOVAnalyticsInterop>(), interop);

  interop->logEventWithOrigin("zcm", "notification_receive", Dictionary{{"id", Value("m1")}});
  interop->setUserPropertyWithOrigin("zcm", "_ln", Value("label"));
  pump();
  EXPECT_TRUE(stored("notification_receive"));
  // Filtering by origin shows that the event was stored under the caller's "zcm" and that nothing
  // else carries that origin.
  EXPECT_EQ(rawEventNames("zcm"), std::vector<std::string>{"notification_receive"});
  EXPECT_EQ(*userAttribute("_ln")->value().stringValue(), "label");
}

}  // namespace
}  // namespace measurement::test
