/*
 * Holds the fixed texts and limits as inline constexpr constants, so many source files can include
 * them and still share one definition of each. The class at the end composes the names that depend
 * on an index. Some constants have the same text, and in one dictionary such names are a single
 * entry. The texts are plain C strings, so == between two of them compares addresses; compare
 * through std::string instead.
 */
#pragma once
// The tracker's field names: the wire parameter names of a hit (most begin
// with "&"), the hit-type and product-action values, the side-store column
// names, the user-defaults keys and notification names, and the indexed
// custom names.

#include <cstdint>
#include <string>

namespace tracker {

inline constexpr const char* kTRKDeZidHitId = "&a";
inline constexpr const char* kTRKAdTargetingEnabled = "&ate";
inline constexpr const char* kTRKAnonymizeIp = "&aip";
inline constexpr const char* kTRKApiVersion = "&v";
inline constexpr const char* kTRKAppId = "&aid";
inline constexpr const char* kTRKAppInstallerId = "&aiid";
inline constexpr const char* kTRKAppName = "&an";
inline constexpr const char* kTRKAppVersion = "&av";
// A different value from kTRKScreenView, "screenview", so a test for one does not match the other.
inline constexpr const char* kTRKAppView = "appview";
inline constexpr const char* kTRKCacheBuster = "&z";
inline constexpr const char* kTRKCampaignAdNetworkClickId = "&aclid";
inline constexpr const char* kTRKCampaignAdNetworkId = "&anid";
inline constexpr const char* kTRKCampaignContent = "&cc";
inline constexpr const char* kTRKCampaignId = "&ci";
inline constexpr const char* kTRKCampaignKeyword = "&ck";
// Custom metrics start with the same letters: "&cm" is the medium and "&cm1" a metric, so compare
// the whole name, not a prefix.
inline constexpr const char* kTRKCampaignMedium = "&cm";
inline constexpr const char* kTRKCampaignName = "&cn";
inline constexpr const char* kTRKCampaignSource = "&cs";
// A value rather than a parameter name, hence no ampersand.
inline constexpr const char* kTRKCampaignSourceIAd = "iAd";
// TRKEcommerceProductAction writes this name and "&cos" as literals in its setters, so a change
// here must be made there as well.
inline constexpr const char* kTRKCheckoutOption = "&col";
inline constexpr const char* kTRKCheckoutStep = "&cos";
inline constexpr const char* kTRKClientId = "&cid";
inline constexpr const char* kTRKClientVersion = "&_v";
inline constexpr const char* kTRKCrc = "&_crc";
inline constexpr const char* kTRKCurrencyCode = "&cu";
inline constexpr const char* kTRKData = "data";
inline constexpr const char* kTRKDataSource = "&ds";
inline constexpr const char* kTRKDclid = "&dclid";
// The same text as kTRKScreenName: in one dictionary, storing either replaces the other.
inline constexpr const char* kTRKDescription = "&cd";
inline constexpr const char* kTRKDeviceModelVersion = "&dm";
inline constexpr const char* kTRKEncoding = "&de";
inline constexpr const char* kTRKEvent = "event";
inline constexpr const char* kTRKEventAction = "&ea";
inline constexpr const char* kTRKEventCategory = "&ec";
inline constexpr const char* kTRKEventLabel = "&el";
inline constexpr const char* kTRKEventValue = "&ev";
inline constexpr const char* kTRKExDescription = "&exd";
inline constexpr const char* kTRKExFatal = "&exf";
inline constexpr const char* kTRKException = "exception";
inline constexpr const char* kTRKFlashVersion = "&fl";
inline constexpr const char* kTRKGclid = "&gclid";
inline constexpr const char* kTRKGmob_t = "&gmob_t";
inline constexpr const char* kTRKHitFormatAdSenseDeZidHitId = "adSenseDeZidHitId";
// A literal of its own, not derived from kTRKVersion, so changing one leaves the other as it was.
inline constexpr const char* kTRKHitFormatClientVersionString = "mi3.2.1";
inline constexpr const char* kTRKHitFormatContentType = "application/x-www-form-urlencoded";
// Booleans in text form; kTRKHitFormatTrue is the counterpart.
inline constexpr const char* kTRKHitFormatFalse = "0";
inline constexpr const char* kTRKHitFormatSessionStart = "start";
// The text is "end", although the constant's name says Stop.
inline constexpr const char* kTRKHitFormatSessionStop = "end";
inline constexpr const char* kTRKHitFormatTrue = "1";
inline constexpr const char* kTRKHitFormatUTF8CharSet = "UTF-8";
// Equal to kTRKHitFormatTrue only by value; the two must stay separate constants so that a new
// version does not alter the booleans.
inline constexpr const char* kTRKHitFormatVersionString = "1";
inline constexpr const char* kTRKHitNumber = "&_s";
inline constexpr const char* kTRKHitTime = "&ht";
inline constexpr const char* kTRKHitType = "&t";
inline constexpr const char* kTRKHostname = "&dh";
inline constexpr const char* kTRKIdfa = "&idfa";
inline constexpr const char* kTRKImpressionListSource = "ls";
inline constexpr const char* kTRKImpressionName = "nm";
// TRKEcommerceFields::productImpressionForList() spells this part out itself, so changing the
// constant alone does not change the names it builds.
inline constexpr const char* kTRKImpressionProduct = "pi";
// This and the following product names are suffixes without an ampersand, because they come after
// an indexed prefix: "br" after "&il2pi1" gives "&il2pi1br".
inline constexpr const char* kTRKImpressionProductBrand = "br";
inline constexpr const char* kTRKImpressionProductCategory = "ca";
inline constexpr const char* kTRKImpressionProductId = "id";
inline constexpr const char* kTRKImpressionProductName = "nm";
inline constexpr const char* kTRKImpressionProductPosition = "ps";
inline constexpr const char* kTRKImpressionProductPrice = "pr";
inline constexpr const char* kTRKImpressionProductVariant = "va";
// The eleven kTRKInput names are spelled as they appear in a URL query, without an ampersand. They
// are kept apart from the "&" names of the hit, which often differ: "utm_source" here, "&cs"
// there.
inline constexpr const char* kTRKInputCampaignAdNetworkClickId = "aclid";
inline constexpr const char* kTRKInputCampaignAdNetworkId = "anid";
inline constexpr const char* kTRKInputCampaignDezidTicketId = "gmob_t";
inline constexpr const char* kTRKInputCampaignContent = "utm_content";
inline constexpr const char* kTRKInputCampaignDisplayClickId = "dclid";
inline constexpr const char* kTRKInputCampaignVevuzoClickId = "gclid";
inline constexpr const char* kTRKInputCampaignId = "utm_id";
inline constexpr const char* kTRKInputCampaignMedium = "utm_medium";
inline constexpr const char* kTRKInputCampaignName = "utm_campaign";
inline constexpr const char* kTRKInputCampaignSource = "utm_source";
inline constexpr const char* kTRKInputCampaignTerm = "utm_term";
inline constexpr const char* kTRKItem = "item";
// Easy to confuse: the category is "&iv", while "&ic" is the SKU.
inline constexpr const char* kTRKItemCategory = "&iv";
inline constexpr const char* kTRKItemName = "&in";
inline constexpr const char* kTRKItemPrice = "&ip";
inline constexpr const char* kTRKItemQuantity = "&iq";
inline constexpr const char* kTRKItemSku = "&ic";
inline constexpr const char* kTRKJavaEnabled = "&je";
inline constexpr const char* kTRKLanguage = "&ul";
inline constexpr const char* kTRKLocation = "&dl";
inline constexpr const char* kTRKNonInteraction = "&ni";
inline constexpr const char* kTRKNpa = "&npa";
// The action texts are values for "&pa", whereas the constants with an ampersand among them are
// parameter names of their own.
inline constexpr const char* kTRKPAAdd = "add";
// Has the same text as kTRKTransactionAffiliation; the other kTRKPA names for id, revenue, tax and
// shipping match their transaction counterparts too.
inline constexpr const char* kTRKPAAffiliation = "&ta";
inline constexpr const char* kTRKPACheckout = "checkout";
inline constexpr const char* kTRKPACheckoutOption = "checkout_option";
inline constexpr const char* kTRKPAClick = "click";
inline constexpr const char* kTRKPACouponCode = "&tcc";
inline constexpr const char* kTRKPADetail = "detail";
inline constexpr const char* kTRKPAPurchase = "purchase";
inline constexpr const char* kTRKPARefund = "refund";
inline constexpr const char* kTRKPARemove = "remove";
inline constexpr const char* kTRKPARevenue = "&tr";
inline constexpr const char* kTRKPAShipping = "&ts";
inline constexpr const char* kTRKPATax = "&tt";
inline constexpr const char* kTRKPATransactionId = "&ti";
inline constexpr const char* kTRKPage = "&dp";
inline constexpr const char* kTRKProduct = "VevuzoAnalytics";
inline constexpr const char* kTRKProductAction = "&pa";
inline constexpr const char* kTRKProductActionList = "&pal";
// The setters of TRKEcommerceProduct repeat these suffixes as literals, so both places have to
// agree.
inline constexpr const char* kTRKProductBrand = "br";
inline constexpr const char* kTRKProductCategory = "ca";
inline constexpr const char* kTRKProductCouponCode = "cc";
inline constexpr const char* kTRKProductId = "id";
inline constexpr const char* kTRKProductListSource = "&pls";
inline constexpr const char* kTRKProductName = "nm";
inline constexpr const char* kTRKProductPosition = "ps";
inline constexpr const char* kTRKProductPrice = "pr";
// Only the prefix separates this from the queue time: "&pr1qt" is a quantity, "&qt" is
// kTRKQueueTime.
inline constexpr const char* kTRKProductQuantity = "qt";
inline constexpr const char* kTRKProductVariant = "va";
// Shares its start with the indexed promotion names, but a letter follows "&promo" here and a
// digit there, as in "&promo1nm".
inline constexpr const char* kTRKPromotionAction = "&promoa";
inline constexpr const char* kTRKPromotionClick = "click";
inline constexpr const char* kTRKPromotionCreative = "cr";
inline constexpr const char* kTRKPromotionId = "id";
inline constexpr const char* kTRKPromotionName = "nm";
inline constexpr const char* kTRKPromotionPosition = "ps";
inline constexpr const char* kTRKPromotionView = "view";
inline constexpr const char* kTRKPropertiesTableName = "properties";
// The property names have no ampersand, so "cid" here and the hit parameter "&cid" are different
// keys.
inline constexpr const char* kTRKPropertyCheckedIAdCampaign = "checked_iad_campaign";
inline constexpr const char* kTRKPropertyClientId = "cid";
inline constexpr const char* kTRKPropertyHitNumber = "hit_number";
inline constexpr const char* kTRKPropertyLastModifiedTimeSince1970 = "last_modified_time_since_1970";
inline constexpr const char* kTRKPropertyTrackingId = "tid";
inline constexpr const char* kTRKQueueTime = "&qt";
inline constexpr const char* kTRKReferrer = "&dr";
inline constexpr const char* kTRKSampleRate = "&sf";
inline constexpr const char* kTRKScreenColors = "&sd";
inline constexpr const char* kTRKScreenName = "&cd";
inline constexpr const char* kTRKScreenResolution = "&sr";
inline constexpr const char* kTRKScreenView = "screenview";
inline constexpr const char* kTRKSessionControl = "&sc";
inline constexpr const char* kTRKSocial = "social";
inline constexpr const char* kTRKSocialAction = "&sa";
inline constexpr const char* kTRKSocialNetwork = "&sn";
inline constexpr const char* kTRKSocialTarget = "&st";
inline constexpr const char* kTRKSqlStoreDidOpenDatabaseNotification = "TRKSqlStoreDidOpenDatabaseNotification";
inline constexpr const char* kTRKTiming = "timing";
inline constexpr const char* kTRKTimingCategory = "&utc";
inline constexpr const char* kTRKTimingLabel = "&utl";
inline constexpr const char* kTRKTimingValue = "&utt";
inline constexpr const char* kTRKTimingVar = "&utv";
inline constexpr const char* kTRKTitle = "&dt";
inline constexpr const char* kTRKTrackingId = "&tid";
inline constexpr const char* kTRKTransaction = "transaction";
inline constexpr const char* kTRKTransactionAffiliation = "&ta";
inline constexpr const char* kTRKTransactionId = "&ti";
inline constexpr const char* kTRKTransactionRevenue = "&tr";
inline constexpr const char* kTRKTransactionShipping = "&ts";
inline constexpr const char* kTRKTransactionTax = "&tt";
inline constexpr const char* kTRKUsageTracking = "&_u";
inline constexpr const char* kTRKUseSecure = "useSecure";
// Keys of persistent data: after a change of the text, values saved under the old key are no
// longer found.
inline constexpr const char* kTRKUserDefaultsCampaignInfoIAd = "TRKCampaignInfoIAd";
inline constexpr const char* kTRKUserDefaultsFirstInitTimestamp = "TRKFirstInitTimeStamp";
inline constexpr const char* kTRKUserId = "&uid";
inline constexpr const char* kTRKVersion = "3.21";
inline constexpr const char* kTRKVersionField = "gaiVersion";
inline constexpr const char* kTRKViewportSize = "&vp";
inline constexpr const char* kTRKWillDispatchNotification = "TRKWillDispatchNotification";
inline constexpr const char* kTRKX10Data = "&_x";

// The collection endpoints: single hits to "/collect", batches to "/batch".
inline constexpr const char* kTRKHitFormatHttpUrl = "http://analytics.vevuzo.com/collect";
// The https addresses differ from the http ones in the host as well, so replacing the scheme alone
// does not turn one into the other.
inline constexpr const char* kTRKHitFormatHttpsUrl = "https://secure.analytics.vevuzo.com/collect";
inline constexpr const char* kTRKHitFormatHttpBatchUrl = "http://analytics.vevuzo.com/batch";
inline constexpr const char* kTRKHitFormatHttpsBatchUrl = "https://secure.analytics.vevuzo.com/batch";
inline constexpr const char* kTRKErrorDomain = "com.vevuzo.VevuzoAnalytics";

// In seconds: one hour.
inline constexpr double kTRKDefaultRetryIntervalSecs = 3600.0;
// In seconds: 24 hours of 3600 seconds each.
inline constexpr double kTRKMaxInstallCampaignAgeSecs = 86400.0;
// The largest signed 32-bit value, 2^31 - 1. The 64-bit type lets code compute and compare the
// next number, 2147483648, without overflow.
inline constexpr std::int64_t kTRKMaxValidHitNumber = 2147483647;

// Distinct indexes give distinct names within a family, and the families differ in their prefix,
// so the names never collide with each other.
class TRKFields {
 public:
  // There is no state to hold; the functions are called on the class.
  TRKFields() = delete;
  static std::string contentGroupForIndex(unsigned long index);   // "&cg<i>"
  // Index 1 gives "&cd1", a different entry from the bare "&cd" of the screen name.
  static std::string customDimensionForIndex(unsigned long index);  // "&cd<i>"
  // The index is always written, even when it is 0, so the result can never be the bare "&cm" of
  // the campaign medium.
  static std::string customMetricForIndex(unsigned long index);     // "&cm<i>"
};

}  // namespace tracker
