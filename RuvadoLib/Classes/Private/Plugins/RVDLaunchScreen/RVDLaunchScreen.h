#pragma once
// Shows and hides the launch screen when the page asks.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include "RuvadoLib/Classes/Public/RVDPlugin.h"

class RVDLaunchScreen : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;
  void show(const RVDInvokedUrlCommand& command);
  void hide(const RVDInvokedUrlCommand& command);
};
