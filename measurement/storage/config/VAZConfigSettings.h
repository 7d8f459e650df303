#pragma once
// The tunable settings of the server measurement config: one row per
// setting with its key, kind, default and inclusive bounds. Intervals arrive
// in milliseconds and are answered in seconds (bounds and default in
// seconds); booleans are 0 or 1, anything else gives the default.
//
// X(getter, key, kind, default, minimum, maximum)

#define VAZ_CONFIG_SETTINGS(X)                                                                                      \
  X(uploadingBackoffInterval, "measurement.upload.backoff_period", Seconds, 43200, 3600, 604800)                    \
  X(maxAudienceCount, "measurement.audience.max_count", Int, 100, 0, 500)                                            \
  X(maxFiltersPerAudience, "measurement.audience.filter_max_count_per_audience", Int, 10, 0, 100)                   \
  X(maxFilterResultCount, "measurement.audience.filter_result_max_count", Int, 200, 0, 2000)                         \
  X(maxParametersPerFilter, "measurement.audience.parameter_max_count_filter", Int, 25, 0, 250)                      \
  X(databaseDeleteStaleBundlesInterval, "measurement.upload.stale_data_deletion_interval", Seconds, 86400, 3600,    \
    604800)                                                                                                         \
  X(maxQueueTime, "measurement.upload.max_queue_time", Seconds, 2419200, 604800, 7862400)                           \
  X(adIDCacheTime, "measurement.ad_id_cache_time", Seconds, 1, 0, 86400)                                             \
  X(gateIDFAOnATTMASEnabled, "measurement.attmas_gate", Bool, 0, 0, 1)                                               \
  X(monitoringSamplePeriod, "measurement.monitoring.sample_period_millis", Seconds, 86400, 0, 604800)               \
  X(networkTimeout, "measurement.network.network_timeout", Seconds, 60, 30, 3600)                                    \
  X(sessionDefaultMinimumInterval, "measurement.session.default_minimum_interval", Seconds, 10, 0, 86400)           \
  X(sessionDefaultTimeoutInterval, "measurement.session.default_timeout_interval", Seconds, 1800, 0, 86400)         \
  X(sessionEventUserEngagementInterval, "measurement.session.event_user_engagement_interval", Seconds, 3600, 0,     \
    86400)                                                                                                          \
  X(maxConversionsPerDay, "measurement.upload.max_conversions_per_day", Int, 10000, 0, 1000000)                     \
  X(maxEventsPerDay, "measurement.upload.max_events_per_day", Int, 100000, 0, 1000000)                              \
  X(maxPublicEventsPerDay, "measurement.upload.max_public_events_per_day", Int, 50000, 0, 1000000)                  \
  X(maxErrorEventsPerDay, "measurement.upload.max_error_events_per_day", Int, 1000, 0, 1000000)                     \
  X(maxTrackedCurrencies, "measurement.lifetimevalue.max_currency_tracked", Int, 4, 1, 100)                          \
  X(maxPublicUserProperties, "measurement.upload.max_public_user_properties", Int, 25, 25, 100)                     \
  X(maxEventNameCardinality, "measurement.upload.max_event_name_cardinality", Int, 500, 500, 2000)                  \
  X(maxPublicEventParams, "measurement.upload.max_public_event_params", Int, 25, 25, 100)                           \
  X(maxEventsStored, "measurement.store.max_stored_events_per_app", Int, 100000, 0, 1000000)                        \
  X(uploadingInterval, "measurement.upload.interval", Seconds, 3600, 15, 86400)                                      \
  X(uploadingInitialDelayInterval, "measurement.upload.initial_upload_delay_time", Seconds, 15, 1, 86400)           \
  X(uploadMaxBundlesLimit, "measurement.upload.max_bundles", Int64, 100, 1, 10000)                                  \
  X(uploadMaxEventsPerBundle, "measurement.upload.max_events_per_bundle", Int64, 1000, 1, 1000000)                  \
  X(uploadMaxSizeLimitBytes, "measurement.upload.max_batch_size", Int64, 65536, 0, 10485760)                        \
  X(uploadingRetryCount, "measurement.upload.retry_count", Int, 6, 1, 24)                                           \
  X(uploadingRetryInterval, "measurement.upload.retry_time", Seconds, 1800, 60, 86400)                              \
  X(maxRealtimeEventCountPerDay, "measurement.upload.max_realtime_events_per_day", Int, 10, 0, 10)                  \
  X(uploadingDebugModeInterval, "measurement.upload.debug_upload_interval", Seconds, 1, 1, 15)                      \
  X(uploadingRealTimeInterval, "measurement.upload.realtime_upload_interval", Seconds, 10, 10, 15)                  \
  X(blocklistInternal, "measurement.upload.blacklist_internal", Bool, 0, 0, 1)                                      \
  X(blocklistPublic, "measurement.upload.blacklist_public", Bool, 0, 0, 1)                                          \
  X(isEventSamplingEnabled, "measurement.event_sampling_enabled", Bool, 0, 0, 1)                                    \
  X(analyticsAccountTimeZoneOffsetMinutes, "measurement.account.time_zone_offset_minutes", Int, 0, -900, 900)       \
  X(checksumEnabled, "measurement.quality.checksum", Bool, 0, 0, 1)                                                  \
  X(appBackgroundedEventEnabled, "measurement.lifecycle.app_backgrounded_tracking", Bool, 0, 0, 1)                  \
  X(appInBackgroundParameterEnabled, "measurement.lifecycle.app_in_background_parameter", Bool, 1, 0, 1)            \
  X(eesFeatureEnabled, "measurement.ees_feature_enabled", Bool, 1, 0, 1)                                            \
  X(itemScopedCustomParameterEnabled, "measurement.item_scoped_custom_parameter_enabled", Bool, 1, 0, 1)            \
  X(maxItemScopedCustomParameters, "measurement.upload.max_item_scoped_custom_parameters", Int, 27, 10, 35)         \
  X(PSMFeatureEnabled, "measurement.psm_enabled", Bool, 1, 0, 1)                                                     \
  X(maxPSMRetryCount, "measurement.psm_retry_count", Int, 5, 0, 10)                                                  \
  X(PSMRetryInterval, "measurement.psm_retry_interval", Seconds, 300, 30, 1800)                                      \
  X(hashPrefixBitLengthEmail, "measurement.psm_prefix_email", Int, 14, 6, 20)                                        \
  X(hashPrefixBitLengthPhone, "measurement.psm_prefix_phone", Int, 11, 6, 18)                                        \
  X(maxSignInDelayInDays, "measurement.psm_signin_delay", Int, 60, 7, 90)                                            \
  X(isDeferredDeepLinkEnabled, "measurement.ddl.enabled", Bool, 1, 0, 1)                                            \
  X(maxDeferredDeepLinkRetryCount, "measurement.ddl.retry_count", Int, 5, 0, 10)                                    \
  X(attributionCacheTTLInterval, "measurement.attribution.cache.ttl", Seconds, 604800, 86400, 2592000)              \
  X(remoteConfigCacheTimeInterval, "measurement.config.cache_time", Seconds, 3600, 60, 86400)                       \
  X(isSessionIDEnabled, "measurement.api.session_id", Bool, 1, 0, 1)                                                \
  X(SKANInitialCVFetchDelay, "measurement.skan.initial_cv_fetch_delay_sec", Seconds, 120, 30, 3600)                 \
  X(SKANCVFetchRetryInterval, "measurement.skan.cv_fetch_retry_interval_sec", Seconds, 120, 30, 3600)               \
  X(SKANCVFetchRetryLimit, "measurement.skan.cv_fetch_retry_limit", Int, 4, 1, 10)                                  \
  X(SKANFirstWindowCVFetchDelay, "measurement.skan.first_window.initial_cv_fetch_delay_sec", Seconds, 20, 1, 3600)  \
  X(SKANFirstWindowCVFetchRetryInterval, "measurement.skan.first_window.cv_fetch_retry_interval_sec", Seconds, 120, \
    30, 3600)                                                                                                       \
  X(SKANFirstWindowCVFetchRetryLimit, "measurement.skan.first_window.cv_fetch_retry_limit", Int, 4, 1, 10)          \
  X(SKANFirstWindowUploadInterval, "measurement.skan.first_window.upload_interval_sec", Seconds, 1800, 15, 86400)

// Settings read by the special rows (code beside the table): the start
// count is fixed at its maximum in debug mode, the bundles per iteration go
// through the interval reader, and the eight experiment switches ask the
// experiments client first.
#define VAZ_CONFIG_SPECIAL_SETTINGS(X)                                                                              \
  X(maxPSMStartCount, "measurement.psm_start_count", Int, 3, 0, 10)                                                 \
  X(maxBundlesCreatedPerIteration, "measurement.upload.max_bundles_created_per_iteration", Seconds, 100, 1, 10000)  \
  X(efficientEngagementReportingSetting, "measurement.collection.efficient_engagement_reporting_enabled", Bool, 0,  \
    0, 1)                                                                                                           \
  X(redundantEngagementRemovalSetting, "measurement.collection.redundant_engagement_removal_enabled", Bool, 0, 0, 1) \
  X(networkBackgroundSessionSetting, "measurement.network.background_session_enabled", Bool, 0, 0, 1)               \
  X(persistentConfigInApplicationSupportSetting, "measurement.persistent_config_in_application_support_enabled",   \
    Bool, 0, 0, 1)                                                                                                  \
  X(sessionStitchingTokenSetting, "measurement.session_stitching_token_enabled", Bool, 0, 0, 1)                     \
  X(SKANUpdateConversionValueSetting, "measurement.skan.update_conversion_value_enabled", Bool, 0, 0, 1)            \
  X(consentSignalsG2Setting, "measurement.upload.gcs_g2_enabled", Bool, 0, 0, 1)                                    \
  X(DMAConsentSetting, "measurement.upload.dma_consent_enabled", Bool, 0, 0, 1)
