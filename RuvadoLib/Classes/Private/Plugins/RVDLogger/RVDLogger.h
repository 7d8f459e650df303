#pragma once
// Writes the page's console output to the log.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include "RuvadoLib/Classes/Public/RVDPlugin.h"

class RVDLogger : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;
  // Argument 0 is the level, argument 1 the message; "LOG" lines carry the
  // message alone.
  void logLevel(const RVDInvokedUrlCommand& command);
};
