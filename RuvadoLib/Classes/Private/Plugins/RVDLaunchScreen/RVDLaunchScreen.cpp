/*
 * Forwards the page's show and hide actions to the view controller's showLaunchScreen as true and
 * false; without an RVDViewController they do nothing.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDLaunchScreen/RVDLaunchScreen.h"

#include "RuvadoLib/Classes/Public/RVDViewController.h"

const RVDActionTable& RVDLaunchScreen::actionTable() const {
  // Made on the first call and shared by all instances afterwards.
  static const RVDActionTable table =
      rvdActionTable<RVDLaunchScreen>({{"show", &RVDLaunchScreen::show}, {"hide", &RVDLaunchScreen::hide}});
  return table;
}

void RVDLaunchScreen::show(const RVDInvokedUrlCommand&) {
  if (auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController())) vc->showLaunchScreen(true);
}

void RVDLaunchScreen::hide(const RVDInvokedUrlCommand&) {
  if (auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController())) vc->showLaunchScreen(false);
}
