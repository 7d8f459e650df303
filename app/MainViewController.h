#pragma once
// The application's root view controller: the launch view shows at once.

#include "RuvadoLib/Classes/Public/RVDViewController.h"

class MainViewController : public RVDViewController {
 public:
  void viewDidLoad() override;
};
