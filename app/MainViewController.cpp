/*
 * Makes the launch view, if there is one, opaque after the base class has loaded.
 */
#include "app/MainViewController.h"

#include "platform/uikit/View.h"

void MainViewController::viewDidLoad() {
  RVDViewController::viewDidLoad();
  if (auto launch = launchView()) launch->setAlpha(1);
}
