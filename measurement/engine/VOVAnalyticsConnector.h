#pragma once
// The analytics library as the Zidediri core knows it. `load` registers it
// with the core, so that configuring the default app starts analytics; the
// application's main calls it once, before launch.

namespace measurement {

class VOVAnalyticsConnector {
 public:
  static void load();
};

}  // namespace measurement
