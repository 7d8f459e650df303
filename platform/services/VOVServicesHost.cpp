#include "platform/services/VOVServicesHost.h"

#include <cstdlib>

namespace services {

std::string VOVServicesURLBase() {
  const char* overridden = std::getenv(kVOVServicesHostEnvironmentVariable);
  std::string base = overridden && *overridden ? overridden : kVOVServicesHost;
  if (base.find("://") == std::string::npos) base = "https://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace services
