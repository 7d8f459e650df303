#pragma once
// The 40 measurement messages: X(name, nanopb structure name). The name is
// the message name of the records and the suffix of the class (VAZPB<name>).

#define VAZPB_MESSAGE_LIST(X)                                        \
  X(AppProperty, AppProperty)                                        \
  X(Audience, Audience)                                              \
  X(AudienceLeafFilterResult, AudienceLeafFilterResult)              \
  X(ClientProperty, ClientProperty)                                  \
  X(ConsentConfig, ConsentConfig)                                    \
  X(ConsentDefaultEntry, ConsentConfig_ConsentDefaultEntry)          \
  X(ConsentDelegationEntry, ConsentConfig_ConsentDelegationEntry)    \
  X(CorePlatformServiceEntry, ConsentConfig_CorePlatformServiceEntry) \
  X(CustomProperty, CustomProperty)                                  \
  X(DataControl, DataControl)                                        \
  X(DynamicFilterResultTimestamp, DynamicFilterResultTimestamp)      \
  X(Event, Event)                                                    \
  X(EventConfig, EventConfig)                                        \
  X(EventFilter, EventFilter)                                        \
  X(EventParam, EventParam)                                          \
  X(Experiment, Experiment)                                          \
  X(ExperimentRequest, ExperimentRequest)                            \
  X(ExperimentResponse, ExperimentResponse)                          \
  X(Filter, Filter)                                                  \
  X(Flag, Flag)                                                      \
  X(MeasurementBatch, MeasurementBatch)                              \
  X(MeasurementBundle, MeasurementBundle)                            \
  X(MeasurementConfig, MeasurementConfig)                            \
  X(NumberFilter, NumberFilter)                                      \
  X(OgtActivities, OgtActivities)                                    \
  X(OgtActivity, OgtActivity)                                        \
  X(Program, Program)                                                \
  X(PropertyFilter, PropertyFilter)                                  \
  X(PsmSetting, PsmSetting)                                          \
  X(Region, Region)                                                  \
  X(ResultData, ResultData)                                          \
  X(RuntimeEntity, RuntimeEntity)                                    \
  X(SdkResponse, SdkResponse)                                        \
  X(SequenceFilterResultTimestamp, SequenceFilterResultTimestamp)    \
  X(Setting, Setting)                                                \
  X(SkAdNetworkConversionValueRequest, SkAdNetworkConversionValueRequest)   \
  X(SkAdNetworkConversionValueResponse, SkAdNetworkConversionValueResponse) \
  X(Snapshot, Snapshot)                                              \
  X(StringFilter, StringFilter)                                      \
  X(UserAttribute, UserAttribute)
