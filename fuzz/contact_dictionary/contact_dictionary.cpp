// Contact dictionaries from the page: any JSON text is written into a new
// record as a save and as an update would, read back with every field, and
// searched; a field list is made of it too.

#include "Plugins/ruvado-plugin-contacts/RVDContact.h"
#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Json.h"
#include "platform/testing/TempSandbox.h"

RUVADO_FUZZ_TARGET(contact_dictionary) {
  // Photos are read from and written to the app's own folders only.
  static const platform::testing::TempSandbox sandbox;
  static const bool ready = [] {
    platform::Sandbox::setCurrent(sandbox.sandbox());
    platform::Bundle::setMain(platform::Bundle(sandbox.path()));
    return true;
  }();
  (void)ready;
  auto parsed = platform::json::parse(ruvado_fuzz::text(data, size));
  if (!parsed) return 0;
  (void)RVDContact::calcReturnFields(*parsed);
  for (bool update : {false, true}) {
    RVDContact contact;
    if (update) contact.setFromContactDict(*parsed, false);
    contact.setFromContactDict(*parsed, update);
    (void)contact.toDictionary(RVDContact::defaultFields());
    (void)contact.foundValue(*parsed, RVDContact::defaultFields());
    (void)contact.foundValue(platform::Value("a"), RVDContact::defaultFields());
  }
  return 0;
}
