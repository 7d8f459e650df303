#pragma once
// Starts a telephone call: callNumber turns the page's number into a tel:
// URL and hands it to the desktop's handler for tel: links.

#include <string>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"

class CFCallNumber : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;

  void callNumber(const RVDInvokedUrlCommand& command);

  // "tel:" and the number, escaped for a URL (the prefix is not added
  // again when the escaped number already starts with it).
  static std::string telephoneURL(const std::string& number);
};
