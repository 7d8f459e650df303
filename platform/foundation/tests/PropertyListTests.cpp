/*
 * Checks the plist functions in both directions: values are written as XML and parsed back, and
 * hand-made documents are parsed and compared with expected values. Failures are checked as
 * results, by their code and description, and mostly also by the log line they leave, which
 * LogCapture collects. File tests work in a TempSandbox and look at the folder afterwards, because
 * a failed write must neither change the old file nor leave another one beside it. The last test
 * feeds in cut and damaged documents and requires that whatever still parses can be written and
 * read again.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempSandbox;

// Equality that also insists on the same kinds all the way down (Value's
// operator== treats 1, 1.0 and true as equal).
bool sameKinds(const Value& a, const Value& b) {
  // Comparing the kinds first is what tells 5 from 5.0; the comparison at the end would accept
  // that pair.
  if (a.type() != b.type()) return false;
  if (a.isArray()) {
    // The sizes must agree before the loop, which indexes b with positions taken from a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameKinds(*a.at(i), *b.at(i))) return false;
    }
  }
  if (a.isDictionary()) {
    // This walks the keys of a only. A key that exists just in b is caught by the final
    // comparison.
    for (const auto& [key, child] : *a.asDictionary()) {
      const Value* other = b.find(key);
      if (!other || !sameKinds(child, *other)) return false;
    }
  }
  return a == b;
}

// Writes a value and parses the result. A failure is recorded with EXPECT, since ASSERT cannot be
// used in a function that returns a value, and a null Value comes back, which then fails the
// caller's comparison too.
Value roundTrip(const Value& value) {
  auto text = plist::write(value);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().description);
  if (!text) return {};
  auto back = plist::parse(*text);
  EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().description) << "\n" << *text;
  return back ? *back : Value();
}

// Wraps a body in a correct declaration and root element, so that a malformed case is refused for
// its body and not for its surroundings.
std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) +
         "</plist>";
}

TEST(PropertyList, EveryKindSurvivesARoundTrip) {
  Data allBytes;
  // All 256 byte values, NUL included. As 256 is 85 times 3 plus 1, the Base64 form also ends in a
  // padded group.
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
  // The numbers sit at the edges of their kinds: both ends of int64, the top of uint64, which does
  // not fit int64, and the largest and smallest positive doubles. The dates run from the first
  // second of year 1 to the last second of 9999, the outermost whole seconds that can be written.
  const struct {
    const char* label;
    Value value;
  } cases[] = {
      {"empty string", Value("")},
      {"markup characters", Value("a < b && c > d; \"q\" 'a' ]]>")},
      {"white space kept exactly", Value("  two\tlines\r\nend  ")},
      {"lone carriage return", Value("a\rb")},
      {"non-ASCII", Value("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
      {"zero", Value(0)},
      {"negative", Value(-42)},
      {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
      {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
      {"uint64 max", Value(std::numeric_limits<std::uint64_t>::max())},
      {"real", Value(0.1)},
      {"integral real", Value(5.0)},
      {"large real", Value(1.7976931348623157e308)},
      {"tiny real", Value(4.9e-324)},
      {"true", Value(true)},
      {"false", Value(false)},
      {"epoch", Value(Date{0})},
      {"date with fraction", Value(Date{1700000000.25})},
      {"date with long fraction", Value(Date{1700000000.123456})},
      {"date before 1970", Value(Date{-1.5})},
      {"first day of year 1", Value(Date{-62135596800.0})},
      {"last second of 9999", Value(Date{253402300799.0})},
      {"leap day", Value(Date{951782400.0})},  // 2000-02-29
      {"empty data", Value(Data{})},
      {"all byte values", Value(allBytes)},
      {"empty array", Value(Array{})},
      {"empty dictionary", Value(Dictionary{})},
      {"nested containers",
       Value(Dictionary{{"list", Array{1, "two", Array{3.5, Dictionary{{"deep", true}}}, Dictionary{}}},
                        {"map", Dictionary{{"a <key>", Data{1, 2}}, {"", Date{10}}, {"n", Array{}}}},
                        {"\xC3\xA9t\xC3\xA9", std::numeric_limits<std::uint64_t>::max()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Value back = roundTrip(c.value);
    // Uses sameKinds because a real 5.0 that came back as the integer 5 would still compare equal
    // with ==.
    EXPECT_TRUE(sameKinds(c.value, back)) << c.value.description() << " came back as " << back.description();
  }
  // Negative zero equals zero, so the table's comparison could not notice a lost sign; signbit
  // can.
  EXPECT_TRUE(std::signbit(*roundTrip(Value(-0.0)).asDouble()));
}

TEST(PropertyList, ReadsHandWrittenDocuments) {
  // Gathers what the writer does not produce but a reader meets: a byte order mark, a DOCTYPE that
  // points to a file that does not exist, comments, a plus sign and spaces around an integer, and
  // Base64 split over lines. AAEC decodes to 0, 1, 2 and /w== to 0xFF.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist SYSTEM \"file:///nonexistent.dtd\">\n"
      "<!-- a comment -->\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>name</key>   <string/>\n"
      "  <key>count</key><integer> +12 </integer>\n"
      "  <key>ratio</key><real>-2.5e3</real>\n"
      "  <key>whole</key><real>7</real>\n"
      "  <key>when</key><date>2024-02-29T23:59:58Z</date>\n"
      "  <key>blob</key><data>\n    AAEC\n    /w==\n  </data>\n"
      "  <key>flags</key><array><true/><false/></array>\n"
      "  <key>entity</key><string>&lt;&amp;&#x263A;&#13;</string>\n"
      "  <key>count</key><integer>13</integer>\n"
      "</dict>\n"
      "</plist>\n";
  auto parsed = plist::parse(xml);
  ASSERT_TRUE(parsed.ok()) << parsed.error().description;
  // The date is two seconds before 1 March 2024, 1709251200, which makes 1709251198. The carriage
  // return survives because it was written as a character reference; XML turns a literal one into
  // a line feed.
  const Value expected(Dictionary{
      {"name", ""},
      {"count", 13},  // a repeated key: the later value wins
      {"ratio", -2500.0},
      {"whole", 7.0},
      {"when", Date{1709251198}},
      {"blob", Data{0, 1, 2, 0xFF}},
      {"flags", Array{true, false}},
      {"entity", "<&\xE2\x98\xBA\r"},
  });
  EXPECT_TRUE(sameKinds(expected, *parsed)) << parsed->description();
}

TEST(PropertyList, MalformedDocumentsGiveAnErrorAndALogLine) {
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<array>";
  // Many rows lie one step beyond something that is accepted: 18446744073709551616 is the uint64
  // maximum plus one, and -9223372036854775809 is the int64 minimum minus one. The truncated row
  // keeps 60 bytes, which are the declaration with its line break (39) and the opening plist tag
  // (21). Words such as nan and inf are listed because common number parsers accept them.
  const struct {
    const char* label;
    std::string xml;
  } cases[] = {
      {"empty input", ""},
      {"white space only", "  \n"},
      {"not XML", "hello"},
      {"JSON", "{\"a\": 1}"},
      {"truncated", document("<dict><key>a</key><string>x").substr(0, 60)},
      {"unclosed element", "<plist><dict><key>a</key><string>x</string>"},
      {"another root element", "<dict><key>a</key><integer>1</integer></dict>"},
      {"empty plist", document("")},
      {"two values", document("<string>a</string><string>b</string>")},
      {"unknown element", document("<set/>")},
      {"text in a dictionary", document("<dict>stray<key>a</key><true/></dict>")},
      {"text in an array", document("<array>stray</array>")},
      {"key without value", document("<dict><key>a</key></dict>")},
      {"value without key", document("<dict><string>a</string></dict>")},
      {"two keys in a row", document("<dict><key>a</key><key>b</key><true/></dict>")},
      {"key in an array", document("<array><key>a</key></array>")},
      {"key as the value", document("<key>a</key>")},
      {"element inside a string", document("<string>a<b/></string>")},
      {"text inside true", document("<true>yes</true>")},
      {"plist inside plist", document("<array><plist/></array>")},
      {"integer with letters", document("<integer>12a</integer>")},
      {"empty integer", document("<integer></integer>")},
      {"integer too large", document("<integer>18446744073709551616</integer>")},
      {"integer too small", document("<integer>-9223372036854775809</integer>")},
      {"real with two points", document("<real>1.2.3</real>")},
      {"real with two signs", document("<real>+-1</real>")},
      {"real not a number", document("<real>nan</real>")},
      {"real infinite", document("<real>inf</real>")},
      {"real out of range", document("<real>1e999</real>")},
      {"month 13", document("<date>2024-13-01T00:00:00Z</date>")},
      {"February 29 of a common year", document("<date>2023-02-29T00:00:00Z</date>")},
      {"hour 24", document("<date>2024-01-01T24:00:00Z</date>")},
      {"date without zone", document("<date>2024-01-01T00:00:00</date>")},
      {"date with offset", document("<date>2024-01-01T00:00:00+01:00</date>")},
      {"date as a number", document("<date>1700000000</date>")},
      {"date with empty fraction", document("<date>2024-01-01T00:00:00.Z</date>")},
      {"invalid Base64", document("<data>****</data>")},
      {"Base64 without padding", document("<data>AAE</data>")},
      {"invalid UTF-8", document("<string>\xC3\x28</string>")},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<plist><string>&b;</string></plist>"},
      {"undefined entity", document("<string>&nope;</string>")},
      {"nested too deeply", document(deep)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Created anew for each row, before the parse, so that the count below belongs to this
    // document alone.
    LogCapture log;
    auto parsed = plist::parse(c.xml);
    // The streamed text is evaluated only when the assertion fails, which is when parsed does hold
    // a value to describe.
    ASSERT_FALSE(parsed.ok()) << parsed->description();
    EXPECT_EQ(parsed.error().domain, plist::kErrorDomain);
    EXPECT_EQ(parsed.error().code, plist::kMalformed);
    EXPECT_FALSE(parsed.error().description.empty());
    // Exactly one line per refused document, however deep inside it the error was found.
    EXPECT_EQ(log.count("PropertyList: cannot read a property list"), 1u) << ::testing::PrintToString(log.lines());
  }
}

// Text an XML document cannot carry is written escaped, marked on its
// element, and read back whole; everything else is written as before.
TEST(PropertyList, TextXmlCannotCarryIsWrittenEscapedAndReadBackWhole) {
  using namespace std::string_literals;
  // Texts that contain NUL need the s suffix, since a plain literal would end at the first NUL.
  // Within an escaped text each backslash is doubled, which keeps a literal backslash followed by
  // u0000 apart from a real NUL. A text that XML can carry, such as the plain backslash row, gets
  // neither the attribute nor the doubling. Markup characters still become entities inside an
  // escaped text.
  const struct {
    const char* label;
    Value value;
    const char* element;  // how the document writes it
  } cases[] = {
      {"control character", Value("a\x01z"), "<string escaped=\"true\">a\\u0001z</string>"},
      {"NUL and backslashes", Value("a\0b\\u0000c\\\\"s), "<string escaped=\"true\">a\\u0000b\\\\u0000c\\\\\\\\</string>"},
      {"U+FFFE and U+FFFF", Value("\xEF\xBF\xBE<&>\xEF\xBF\xBF"), "<string escaped=\"true\">\\ufffe&lt;&amp;&gt;\\uffff</string>"},
      {"escape sequence", Value("\x1b[31mred\x1b[0m"), "<string escaped=\"true\">\\u001b[31mred\\u001b[0m</string>"},
      {"plain backslash", Value("C:\\u0001\\x"), "<string>C:\\u0001\\x</string>"},
      {"key", Value(Dictionary{{"k\x02\\"s, "v\0"s}}),
       "<dict>\n\t<key escaped=\"true\">k\\u0002\\\\</key>\n\t<string escaped=\"true\">v\\u0000</string>\n</dict>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(plist::isSupported(c.value));
    auto text = plist::write(c.value);
    ASSERT_TRUE(text.ok());
    // Compares the whole document, so the line breaks and the spelling of the attribute are fixed
    // along with the escapes.
    EXPECT_EQ(*text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"s + c.element +
                         "\n</plist>\n");
    auto back = plist::parse(*text);
    ASSERT_TRUE(back.ok()) << *text;
    EXPECT_EQ(*back, c.value);
  }
  // Forged or damaged escapes are refused, never read as other text.
  const char* forged[] = {
      "<string escaped=\"true\">\\u0041</string>",  // A needs no escape
      "<string escaped=\"true\">\\q</string>",
      "<string escaped=\"true\">\\u00</string>",
      "<string escaped=\"true\">\\</string>",
      "<string escaped=\"true\">\\ud800</string>",
      "<string escaped=\"true\">\\u+001</string>",
      "<dict><key escaped=\"true\">\\x</key><true/></dict>",
  };
  // The list covers an unknown letter, too few digits, a lone backslash, half of a surrogate pair,
  // and a sign where a digit belongs, which some number parsers would let through. Keys follow the
  // same rules as strings.
  for (const char* element : forged) {
    SCOPED_TRACE(element);
    LogCapture log;
    auto back = plist::parse("<plist version=\"1.0\">"s + element + "</plist>");
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, plist::kMalformed);
    EXPECT_NE(back.error().description.find("invalid escape"), std::string::npos) << back.error().description;
  }
  // Other attributes, and escaped="false", leave the text as it is.
  auto plain = plist::parse("<plist version=\"1.0\"><string escaped=\"false\" x=\"1\">\\u0001</string></plist>");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, Value("\\u0001"));
}

TEST(PropertyList, RefusesToWriteWhatItCouldNotReadBack) {
  // The third column is a piece of the error description. For a nested null it is the path to it:
  // in [1, [2, null]] the null is item 1 of item 1, hence root[1][1]. The two finite dates are one
  // second outside the range that the round-trip table covers.
  const struct {
    const char* label;
    Value value;
    const char* where;
  } cases[] = {
      {"null", Value(), "null at root"},
      {"null in an array", Value(Array{1, Array{2, nullptr}}), "root[1][1]"},
      {"null in a dictionary", Value(Dictionary{{"a", Dictionary{{"b", nullptr}}}}), "root.a.b"},
      {"NaN", Value(std::nan("")), "non-finite"},
      {"infinity", Value(Array{-HUGE_VAL}), "root[0]"},
      {"invalid UTF-8", Value("\xFF"), "UTF-8"},
      {"invalid key", Value(Dictionary{{"k\xC3", 1}}), "key"},
      {"date before year 1", Value(Date{-62135596801.0}), "date"},
      {"date after 9999", Value(Date{253402300800.0}), "date"},
      {"date not finite", Value(Date{NAN}), "date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    // isSupported() and write() must agree: what the first turns down, the second refuses.
    EXPECT_FALSE(plist::isSupported(c.value));
    auto text = plist::write(c.value);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, plist::kUnsupported);
    EXPECT_NE(text.error().description.find(c.where), std::string::npos) << text.error().description;
    EXPECT_TRUE(log.contains("PropertyList: cannot write"));
  }
  // The counterpart to the rows above: a check that turned everything down would pass them all,
  // but not this one.
  EXPECT_TRUE(plist::isSupported(Value(Dictionary{{"a", Array{1, "b", Data{}, Date{0}}}})));
}

TEST(PropertyList, ReadsAndWritesFiles) {
  TempSandbox temp;
  // A folder of its own, so that the entry count at the end sees nothing but what writeFile() put
  // there.
  const fs::path dir = temp.path() / "files";
  fs::create_directory(dir);
  const fs::path path = dir / "settings.plist";
  const Value value(Dictionary{{"a", 1}, {"b", Array{"x", 2.5}}});
  ASSERT_TRUE(plist::writeFile(value, path).ok());
  auto back = plist::readFile(path);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(sameKinds(value, *back));

  // The replacement is shorter than the first document, so any remains of the old text after it
  // would make the file unreadable.
  const Value replacement(Array{true});
  ASSERT_TRUE(plist::writeFile(replacement, path).ok());
  EXPECT_TRUE(sameKinds(replacement, *plist::readFile(path)));
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(PropertyList, UnreadableFilesGiveAnErrorAndALogLine) {
  TempSandbox temp;
  fs::create_directory(temp.path() / "folder.plist");
  // Written as raw text, because plist::writeFile() takes a Value and could not produce a broken
  // document.
  ASSERT_TRUE(writeFileAtomically(temp.path() / "garbage.plist", "<plist><dict>").ok());
  // The code tells the two stages apart: kIo when the bytes could not be read, kMalformed when
  // they were read but do not form a property list.
  const struct {
    const char* label;
    fs::path path;
    plist::ErrorCode code;
  } cases[] = {
      {"missing", temp.path() / "missing.plist", plist::kIo},
      {"a folder", temp.path() / "folder.plist", plist::kIo},
      {"malformed", temp.path() / "garbage.plist", plist::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    auto read = plist::readFile(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_NE(read.error().description.find(c.path.filename().string()), std::string::npos);
    // Parsing already logs its own failure, so reading a malformed file must not add a second line
    // for the same error.
    EXPECT_EQ(log.count("PropertyList:"), 1u);
  }
}

// Lowers the process's file-size limit so that writes beyond it fail with
// EFBIG, as a full disk would; restores it at the end.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process; once it is ignored, write() returns the error instead. Only the soft limit is
  // lowered: an unprivileged process could not raise the hard limit again. Both settings apply to
  // the whole process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse order, so that the low limit is never in force together with the
  // previous signal handling.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(PropertyList, AFailedWriteLeavesTheOldFileWhole) {
  TempSandbox temp;
  const fs::path dir = temp.path() / "files";
  fs::create_directory(dir);
  const fs::path path = dir / "state.plist";
  const Value old(Dictionary{{"kept", "yes"}});
  ASSERT_TRUE(plist::writeFile(old, path).ok());
  const auto oldBytes = readFile(path);
  ASSERT_TRUE(oldBytes.ok());

  // 64 KiB of text against a limit of 4096 bytes, so the write is bound to fail after it has
  // started.
  const Value large(Dictionary{{"blob", std::string(64 * 1024, 'x')}});
  {
    // The limit ends with this block, before the checks and the further write below.
    FileSizeLimit limit(4096);
    LogCapture log;
    auto written = plist::writeFile(large, path);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, plist::kIo);
    EXPECT_TRUE(log.contains("PropertyList:"));
  }
  // The unqualified readFile() returns raw bytes, so this notices even a change that would parse
  // to the same value.
  EXPECT_EQ(*readFile(path), *oldBytes);
  EXPECT_TRUE(sameKinds(old, *plist::readFile(path)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "the temporary file must be removed";

  // A value that cannot be written never touches the file either.
  EXPECT_FALSE(plist::writeFile(Value(Array{nullptr}), path).ok());
  EXPECT_EQ(*readFile(path), *oldBytes);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Every prefix and many corrupted copies of a document that uses every kind
// must give an answer, never a crash; a cut document is never taken whole,
// and what a corrupted one gives survives a write and a read.
TEST(PropertyList, TruncatedAndCorruptedDocumentsNeverCrash) {
  const Value value(Dictionary{
      {"s", "text & <markup>"}, {"i", -12}, {"u", std::numeric_limits<std::uint64_t>::max()},
      {"r", 0.5}, {"t", true}, {"f", false}, {"d", Date{1700000000.5}}, {"b", Data{1, 2, 3, 4, 5}},
      {"a", Array{Array{}, Dictionary{{"k", "v"}}}},
  });
  const std::string xml = *plist::write(value);
  LogCapture quiet;
  auto whole = plist::parse(xml);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, value);
  // Prefixes of up to this many bytes contain no part of the closing tag and must be refused.
  // Longer ones hold some or all of it, and the last of them lacks just the final line break, so
  // they are only required to return.
  const std::size_t end = xml.rfind("</plist>");
  for (std::size_t n = 0; n < xml.size(); ++n) {
    auto parsed = plist::parse(std::string_view(xml).substr(0, n));
    if (n <= end) {
      EXPECT_FALSE(parsed.ok()) << "prefix of " << n << " bytes";
    }
  }
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed start, so a failing round fails again on the next
  // run. The arithmetic is unsigned and wraps around at 32 bits by definition.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int survivors = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string corrupted = xml;
    // One to four bytes are overwritten: round 0 changes one, round 3 changes four, and round 4
    // starts again at one.
    for (int k = 0; k < 1 + round % 4; ++k) {
      // The new byte comes from the top eight bits, since the low bits of such a generator repeat
      // after short periods. The right side of the assignment is evaluated first, so the byte is
      // drawn before the position.
      corrupted[next() % corrupted.size()] = static_cast<char>(next() >> 24);
    }
    // What a corrupted document still gives is a value of its own: it
    // writes and reads back unchanged.
    auto parsed = plist::parse(corrupted);
    // A refusal is a valid answer to a damaged document; only accepted ones go on to the round
    // trip.
    if (!parsed) continue;
    ++survivors;
    auto written = plist::write(*parsed);
    ASSERT_TRUE(written.ok()) << corrupted;
    auto back = plist::parse(*written);
    ASSERT_TRUE(back.ok()) << *written;
    EXPECT_EQ(*back, *parsed) << *written;
  }
  EXPECT_GT(survivors, 0) << "no corrupted copy parsed: the round trip checked nothing";
}

}  // namespace
}  // namespace platform
