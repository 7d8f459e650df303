/*
 * Checks the scripted source's playback and its place in the environment. Answers must come in the
 * order they were scripted, and a source set through a scoped environment must be gone once that
 * scope ends.
 */
#include <gtest/gtest.h>

#include "platform/adservices/ScriptedAttribution.h"
#include "platform/testing/ScopedEnvironment.h"

namespace platform::adservices {
namespace {

TEST(ScriptedAttributionTest, AnswersTheScriptInOrderAndThenRepeatsItsLastAnswer) {
  ScriptedAttribution source;
  auto unscripted = source.attributionTokenWithError();
  ASSERT_FALSE(unscripted);
  EXPECT_EQ(unscripted.error().domain, kAttributionErrorDomain);

  source.scriptError(Error{kAttributionErrorDomain, AttributionErrorNetwork, "no network", {}});
  source.scriptToken("token-1");
  auto first = source.attributionTokenWithError();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, AttributionErrorNetwork);
  EXPECT_EQ(source.attributionTokenWithError().valueOr(""), "token-1");
  // The script is used up by now, so this is the repeated answer.
  EXPECT_EQ(source.attributionTokenWithError().valueOr(""), "token-1");
  // The unscripted failure, the scripted error and the token twice: failed requests count too.
  EXPECT_EQ(source.requestCount(), 4u);
}

TEST(ScriptedAttributionTest, TheProcessHasNoSourceUntilOneIsSet) {
  EXPECT_EQ(Attribution::shared(), nullptr);
  auto source = std::make_shared<ScriptedAttribution>();
  {
    platform::testing::ScopedEnvironment env;
    env.setAttribution(source);
    EXPECT_EQ(Attribution::shared(), source);
  }
  EXPECT_EQ(Attribution::shared(), nullptr);
}

}  // namespace
}  // namespace platform::adservices
