#pragma once
// Names of the deep-link and campaign handling of the measurement centre
// (VAZMeasurementURL.cpp): the campaign parameters a URL may carry and the
// event parameters they become, and the deferred deep link's constants.

#include <span>

namespace measurement {

inline constexpr const char* VAZMeasurementURLParamAdNetworkClickID = "aclid";
inline constexpr const char* VAZMeasurementURLParamAdNetworkID = "anid";
inline constexpr const char* VAZMeasurementURLParamCampaign = "utm_campaign";
inline constexpr const char* VAZMeasurementURLParamCampaignInfoSource = "cis";
inline constexpr const char* VAZMeasurementURLParamContent = "utm_content";
inline constexpr const char* VAZMeasurementURLParamCP1 = "cp1";
inline constexpr const char* VAZMeasurementURLParamDisplayID = "dclid";
inline constexpr const char* VAZMeasurementURLParamVevuzoClickID = "gclid";
inline constexpr const char* VAZMeasurementURLParamGBRAID = "gbraid";
inline constexpr const char* VAZMeasurementURLParamMedium = "utm_medium";
inline constexpr const char* VAZMeasurementURLParamSource = "utm_source";
inline constexpr const char* VAZMeasurementURLParamStoreResultID = "srsltid";
inline constexpr const char* VAZMeasurementURLParamTerm = "utm_term";
inline constexpr const char* VAZMeasurementURLParamCampaignID = "utm_id";
inline constexpr const char* VAZMeasurementURLParamCreativeFormat = "utm_creative_format";
inline constexpr const char* VAZMeasurementURLParamMarketingTactic = "utm_marketing_tactic";
inline constexpr const char* VAZMeasurementURLParamSourcePlatform = "utm_source_platform";
inline constexpr const char* VAZMeasurementURLParamSalesforceSubscriberID = "sfmc_id";

struct VAZCampaignURLParameter {
  const char* urlName;
  const char* eventName;
  bool required;  // one of these with a value makes a campaign
  bool clickID;   // dropped unless click identifiers may be collected
};
// Every campaign parameter a URL may carry, in the order of the table above.
std::span<const VAZCampaignURLParameter> VAZCampaignURLParameters();

inline constexpr const char* VAZDeferredDeepLinkEnabledPlistKey = "VEVUZO_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED";
inline constexpr const char* VAZDebugDeferredDeepLinkApplicationArgument = "-DebugDeferredDeepLink";
inline constexpr const char* VAZDeferredDeepLinkTestURLParameter = "&ddl_test=1";
inline constexpr const char* VAZDeepLinkURLKey = "deeplink";
inline constexpr const char* VAZDeepLinkTimestampKey = "timestamp";
inline constexpr const char* VAZDeepLinkCampaignInfoSource = "ddp";
// Path and query of the deferred deep link on the measurement host.
inline constexpr const char* VAZGetDeferredDeepLinkURLPath = "/pagead/conversion/app/deeplink";

// The stored markers of the deferred deep link's retrieval.
inline constexpr long long VAZDeferredDeepLinkRetrievalSuccess = 0;
inline constexpr long long VAZDeferredDeepLinkRetrievalFailed = 1;

}  // namespace measurement
