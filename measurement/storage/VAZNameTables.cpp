/*
 * Holds the fixed lookup data that the naming, validation and formatting code relies on. Every
 * table and set is a function-local static, built on the first call and only read afterwards, so
 * callers share one instance and may keep the returned reference. The external event table is
 * derived from the internal event table, so a new event pair needs adding only once. The three
 * predicates look a name up in a private set whose transparent comparator takes a string view
 * without building a temporary string. Matching is exact and case-sensitive.
 */
#include "measurement/storage/VAZNameTables.h"

namespace measurement {
namespace {

using NameSet = std::set<std::string, std::less<>>;

}  // namespace

// The keys are public names, and two of them may share one short form, so the map can't simply be
// turned round. A short form has meaning only within its own table: "_ai" is ad_impression here
// but ad_unit_id among the parameters.
const VAZNameMap& VAZInternalEventNames() {
  static const VAZNameMap names = {
      {"adunit_exposure", "_xu"},
      {"ad_activeview", "_aa"},
      {"ad_click", "_ac"},
      {"ad_exposure", "_xa"},
      {"ad_impression", "_ai"},
      {"ad_query", "_aq"},
      {"ad_reward", "_ar"},
      {"app_clear_data", "_cd"},
      {"app_exception", "_ae"},
      {"app_remove", "_ui"},
      {"app_store_refund", "_asr"},
      {"app_store_subscription_cancel", "_asse"},
      {"app_store_subscription_convert", "_assc"},
      {"app_store_subscription_renew", "_assr"},
      {"app_update", "_au"},
      {"app_upgrade", "_ug"},
      {"first_open", "_f"},
      {"first_visit", "_v"},
      {"ga_campaign", "_cmp"},
      {"ga_extra_parameter", "_ep"},
      {"in_app_purchase", "_iap"},
      {"notification_dismiss", "_nd"},
      {"notification_foreground", "_nf"},
      {"notification_open", "_no"},
      {"notification_receive", "_nr"},
      {"os_update", "_ou"},
      {"screen_view", "_vs"},
      {"session_start", "_s"},
      {"session_start_with_rollout", "_ssr"},
      {"user_engagement", "_e"},
      {"error", "_err"},
      {"zidediri_campaign", "_cmp"},
  };
  return names;
}

// Inverts the event table once, inside the static's initialiser, so concurrent first callers wait
// for the finished map. Of the 32 pairs two share "_cmp", which leaves 31 entries here.
const VAZNameMap& VAZExternalEventNames() {
  static const VAZNameMap names = [] {
    VAZNameMap reverse;
    // A later pair overwrites an earlier one with the same internal name, so the winner would
    // depend on the sort order of the public names. The explicit assignment after the loop fixes
    // the answer whatever that order is.
    for (const auto& [publicName, internalName] : VAZInternalEventNames()) reverse[internalName] = publicName;
    // "_cmp" has two public names; the app-facing one is reported.
    reverse["_cmp"] = "zidediri_campaign";
    return reverse;
  }();
  return names;
}

// The pair repeats one from the internal event table, and the two must stay in step.
const VAZNameMap& VAZInternalEventNamesByPublicEventNames() {
  static const VAZNameMap names = {{"ad_impression", "_ai"}};
  return names;
}

// Several short forms have both a "ga_" and a "zidediri_" public name, for example "_err" and
// "_sn". Code that goes from short to public has to choose between them, as formattedName does.
const VAZNameMap& VAZInternalParameterNames() {
  static const VAZNameMap names = {
      {"ad_event_id", "_aeid"}, {"ad_unit_id", "_ai"}, {"app_in_background", "_aib"},
      {"deferred_analytics_collection", "_dac"}, {"engagement_time_msec", "_et"}, {"exposure_time", "_xt"},
      {"zidediri_conversion", "_c"}, {"zidediri_debug", "_dbg"}, {"zidediri_error", "_err"},
      {"zidediri_error_length", "_el"}, {"zidediri_error_value", "_ev"}, {"zidediri_event_origin", "_o"},
      {"zidediri_feature_rollouts", "_ffr"}, {"zidediri_previous_class", "_pc"}, {"zidediri_previous_id", "_pi"},
      {"zidediri_previous_screen", "_pn"}, {"zidediri_realtime", "_r"}, {"zidediri_screen", "_sn"},
      {"zidediri_screen_class", "_sc"}, {"zidediri_screen_id", "_si"}, {"ga_conversion", "_c"},
      {"ga_debug", "_dbg"}, {"ga_dedupe_id", "_did"}, {"ga_error", "_err"}, {"ga_error_length", "_el"},
      {"ga_error_value", "_ev"}, {"ga_event_id", "_eid"}, {"ga_event_name", "_en"}, {"ga_event_origin", "_o"},
      {"ga_extra_params_ct", "_epc"}, {"ga_group_name", "_gn"}, {"ga_index", "_i"}, {"ga_list_length", "_ll"},
      {"ga_previous_class", "_pc"}, {"ga_previous_id", "_pi"}, {"ga_previous_screen", "_pn"},
      {"ga_realtime", "_r"}, {"ga_screen", "_sn"}, {"ga_screen_class", "_sc"}, {"ga_screen_id", "_si"},
      {"message_id", "_nmid"}, {"message_name", "_nmn"}, {"message_time", "_nmt"},
      {"message_tracking_id", "_nmtid"}, {"message_type", "_nmc"}, {"message_device_time", "_ndt"},
      {"previous_app_version", "_pv"}, {"previous_first_open_count", "_pfo"}, {"previous_rud_app_id", "_pgmp"},
      {"previous_os_version", "_po"}, {"session_id", "_sid"}, {"session_number", "_sno"}, {"topic", "_nt"},
      {"update_with_analytics", "_uwa"},
  };
  return names;
}

const VAZNameMap& VAZInternalUserPropertyNames() {
  static const VAZNameMap names = {
      {"zidediri_last_notification", "_ln"}, {"first_open_after_install", "_fi"}, {"first_open_time", "_fot"},
      {"ga_session_id", "_sid"}, {"ga_session_number", "_sno"}, {"last_advertising_id_reset", "_lair"},
      {"last_deep_link_referrer", "_ldl"}, {"lifetime_user_engagement", "_lte"}, {"session_user_engagement", "_se"},
      {"user_id", "_id"},
  };
  return names;
}

// The numbers are the values carried by the "_err" parameter. They aren't contiguous: 24 to 27
// have no name, so a lookup must cope with a miss.
const std::map<std::int64_t, std::string>& VAZErrorEventCodeNames() {
  static const std::map<std::int64_t, std::string> names = {
      {0, "NoError"}, {1, "InvalidRUDAppID"}, {2, "InvalidEventName"}, {3, "InvalidParameterName"},
      {4, "InvalidParameterValue"}, {5, "ParameterLimitReached"}, {6, "InvalidUserPropertyName"},
      {7, "UserPropertyValueTooLong"}, {8, "EventLimitReached"}, {9, "UserPropertyLimitReached"},
      {10, "ConversionEventLimitReached"}, {11, "EventIsBlocked"}, {12, "UserPropertyIsBlocked"},
      {13, "EventNameIsReserved"}, {14, "ParameterNameIsReserved"}, {15, "UserPropertyNameIsReserved"},
      {16, "PublicEventLimitReached"}, {17, "TooManyExtraParamEvents"}, {18, "ValueIsNotNumeric"},
      {19, "CurrencyCodeIsMissingOrInvalid"}, {20, "InvalidArrayParamName"}, {21, "InvalidArrayParamEventName"},
      {22, "InvalidArrayParamNesting"}, {23, "CustomParamsInArrayElement"},
      {28, "ItemScopedCustomParameterLimitReached"},
  };
  return names;
}

bool VAZEventUtilIsValidEcommerceEventName(std::string_view name) {
  static const NameSet names = {
      "add_payment_info", "add_shipping_info", "add_to_cart", "add_to_wishlist", "begin_checkout", "purchase",
      "refund", "remove_from_cart", "select_item", "select_promotion", "view_cart", "view_item", "view_item_list",
      "view_promotion", "ecommerce_purchase", "checkout_progress", "purchase_refund", "select_content",
      "set_checkout_option", "view_search_results",
  };
  return names.find(name) != names.end();
}

// Parameter counting and trimming use this list to exempt standard item fields from the custom
// parameter limit. Removing a name makes it count as custom, and it may then be trimmed from
// items.
bool VAZEventUtilIsPredefinedEcommerceItemsParam(std::string_view name) {
  static const NameSet names = {
      "affiliation", "coupon", "creative_name", "creative_slot", "currency", "discount", "index", "item_id",
      "item_brand", "item_category", "item_category2", "item_category3", "item_category4", "item_category5",
      "item_list_name", "item_list_id", "item_name", "item_variant", "location_id", "payment_type", "price",
      "promotion_id", "promotion_name", "quantity", "shipping", "shipping_tier", "tax", "transaction_id", "value",
      "checkout_step", "checkout_option", "item_list", "item_location_id",
  };
  return names.find(name) != names.end();
}

// Mixes public and internal spellings, so the form of the name matters: "_f" and "_iap" match,
// while "first_open" and "in_app_purchase" don't.
bool VAZEventUtilIsConversionEventName(std::string_view name) {
  static const NameSet names = {"ecommerce_purchase", "_f", "_iap", "purchase", "refund"};
  return names.find(name) != names.end();
}

}  // namespace measurement
