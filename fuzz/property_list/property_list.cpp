// Property lists as the bundle and the settings files bring them: any text
// is parsed; what parses and can be written is written, and reads back the
// same.

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/PropertyList.h"

RUVADO_FUZZ_TARGET(property_list) {
  auto parsed = platform::plist::parse(ruvado_fuzz::text(data, size));
  if (!parsed || !platform::plist::isSupported(*parsed)) return 0;
  auto written = platform::plist::write(*parsed);
  ruvado_fuzz::check(static_cast<bool>(written), "a supported value is written");
  auto again = platform::plist::parse(*written);
  ruvado_fuzz::check(static_cast<bool>(again), "a written property list parses");
  ruvado_fuzz::check(*again == *parsed, "a property list reads back the same");
  return 0;
}
