#pragma once
// Where the Zidediri services (remote config, callable functions) are
// reached: a deployment constant that one environment variable overrides,
// so that tests and demos can point the services at a loopback server.

#include <string>

namespace services {

inline constexpr const char* kVOVServicesHost = "services.zidediri.com";
inline constexpr const char* kVOVServicesHostEnvironmentVariable = "VEVUZO_SERVICES_HOST";

// "https://" + the host, or the override as given: a bare host
// ("staging.example.test") gets https, a URL ("http://127.0.0.1:8080/")
// keeps its scheme. No trailing "/".
std::string VOVServicesURLBase();

}  // namespace services
