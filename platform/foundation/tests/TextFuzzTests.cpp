// Random and mutated inputs for the text decoders: none may crash, and what
// they accept must be stable under a write/read round trip.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Utf16.h"
#include "platform/foundation/Value.h"

namespace platform {
namespace {

// Mutations of seed texts: byte flips, insertions of interesting bytes,
// deletions and cuts.
std::vector<std::string> mutations(const std::vector<std::string>& seeds, int perSeed) {
  // The list mixes JSON and URL punctuation with UTF-8 continuation bytes, lead bytes and 0xFF,
  // which occurs in no UTF-8 text. It holds no NUL, so the string built from the literal keeps it
  // whole.
  static const std::string interesting = "\"\\/[]{}:,%#?@=&+-.eE0019 \t\n\x80\xbf\xc3\xed\xf0\xf4\xff";
  // The fixed seed makes each call replay the same edits, so a failing text turns up again on the
  // next run.
  std::mt19937 rng(12345);
  std::vector<std::string> out;
  for (const std::string& seed : seeds) {
    for (int i = 0; i < perSeed; ++i) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which lets an insertion append. Overwriting and erasing
        // need an existing byte and so check pos again.
        std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
          case 0:
            if (pos < s.size()) s[pos] = static_cast<char>(rng() & 0xff);
            break;
          case 1:
            s.insert(pos, 1, interesting[rng() % interesting.size()]);
            break;
          case 2:
            if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
            break;
          default:
            // This keeps the first pos bytes: 0 empties the text, and a pos equal to the size
            // leaves it unchanged.
            s.resize(pos);
        }
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

TEST(TextFuzz, JsonParseNeverCrashesAndWhatParsesRoundTrips) {
  const std::vector<std::string> seeds = {
      R"({"a":[1,2.5,-3e2,true,false,null],"b":{"c":"d\u00e9\ud83d\ude00"}})",
      R"([18446744073709551615,-9223372036854775808,1e308,"\\\"\/"])",
      R"("fragment")",
  };
  for (const std::string& text : mutations(seeds, 400)) {
    auto fragment = json::parseFragment(text);
    // Rejecting a mutated text is a valid outcome; the round trip is asked only of what was
    // accepted.
    if (!fragment.ok()) continue;
    auto written = json::write(*fragment);
    ASSERT_TRUE(written.ok()) << text << ": " << written.error().description;
    auto back = json::parseFragment(*written);
    ASSERT_TRUE(back.ok()) << *written;
    // Values are compared, not texts, because the input may have spacing or escapes that the
    // writer renders differently.
    EXPECT_EQ(*back, *fragment) << *written;
  }
}

TEST(TextFuzz, UrlParseNeverCrashesAndRecomposesStably) {
  const std::vector<std::string> seeds = {
      "https://user:pw@example.com:8443/a/b%20c.txt?x=1&y=%2F#frag",
      "file:///tmp/x/../y/./z",
      "//[::1]:80/p?q",
      "../g;x?y#s",
  };
  const URL base = *URL::parse("http://a/b/c/d;p?q");
  for (const std::string& text : mutations(seeds, 400)) {
    auto url = URL::parse(text);
    if (!url) continue;
    std::string recomposed = url->absoluteString();
    auto again = URL::parse(recomposed);
    ASSERT_TRUE(again.has_value()) << text;
    // The second pass is compared with the first recomposed text, not with the input, so only
    // stability is required.
    EXPECT_EQ(again->absoluteString(), recomposed);
    URL resolved = base.resolve(*url);
    EXPECT_TRUE(URL::parse(resolved.absoluteString()).has_value()) << resolved.absoluteString();
    (void)url->path();
    (void)url->pathExtension();
    (void)percentDecode(text);
  }
}

TEST(TextFuzz, Base64AndUtf8DecodersNeverCrash) {
  const std::vector<std::string> seeds = {"Zm9vYmFy", "Zm9vYg==", "AAEC/+8=",
                                          "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"};
  for (const std::string& text : mutations(seeds, 500)) {
    // The condition tests whether a result is present, so empty decoded data is checked too.
    if (auto decoded = base64Decode(text)) {
      EXPECT_EQ(base64Decode(base64Encode(*decoded)), decoded);
    }
    std::size_t units = utf16Length(text);
    // A code point takes one or two UTF-16 units, so the unit count can't be the smaller one, even
    // for ill-formed text.
    EXPECT_GE(units, codePointLength(text));
    EXPECT_LE(truncateUtf16(text, units / 2).size(), text.size());
    std::string converted = fromUtf16(toUtf16(text));
    EXPECT_TRUE(isValidUtf8(converted));
    if (isValidUtf8(text)) {
      EXPECT_EQ(converted, text);
      // Half the units may fall inside a surrogate pair: a lone four-byte character has 2 units
      // and is cut at 1. The result must still be whole characters.
      EXPECT_TRUE(isValidUtf8(truncateUtf16(text, units / 2)));
      EXPECT_TRUE(isValidUtf8(truncateCodePoints(text, units / 3)));
    }
    (void)reading::doubleValue(text);
    (void)reading::integerValue(text);
    (void)reading::boolValue(text);
  }
}

}  // namespace
}  // namespace platform
