// URLs from pages, links and config.xml: parsing, every accessor, resolution
// against a base and the text of a parsed URL, which parses to the same URL.

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Url.h"

RUVADO_FUZZ_TARGET(url) {
  const std::string_view text = ruvado_fuzz::text(data, size);
  (void)platform::percentDecode(text);
  (void)platform::percentEncode(text, platform::CharacterSet::urlQueryValueAllowed());
  static const platform::URL base = *platform::URL::parse("https://user@example.org:8443/a/b/c.html?q=1#f");
  if (auto resolved = base.resolve(text)) (void)resolved->absoluteString();
  auto url = platform::URL::parse(text);
  if (!url) return 0;
  (void)url->path();
  (void)url->pathExtension();
  (void)url->filePath();
  (void)base.resolve(*url).absoluteString();
  (void)url->resolve(base).absoluteString();
  auto again = platform::URL::parse(url->absoluteString());
  ruvado_fuzz::check(again.has_value(), "the text of a parsed URL parses");
  ruvado_fuzz::check(*again == *url, "the text of a parsed URL gives the same URL");
  return 0;
}
