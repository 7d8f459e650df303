/*
 * Checks how URL text is split, resolved, escaped and turned into file paths, mostly through
 * tables of input and expected text. Text enters through URL::parse, which gives nothing for
 * malformed input; the accessors then show the parts and absoluteString puts them together again.
 * Resolution starts from a parsed base and is judged by the recomposed text. The encoding tests
 * also feed escaped text back through parse or resolve, so the character sets are held to what the
 * parser accepts. The tests share no state, and one of them makes a real folder because fileURL
 * treats an existing directory differently.
 */
#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/TempSandbox.h"

namespace platform {
namespace {

TEST(UrlParse, Components) {
  auto url = URL::parse("https://user:pw@Example.com:8443/a/b%20c.txt?x=1&y=%2F#frag/ment?");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->hasAuthority());
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "pw");
  // The host keeps its capital letter, since parsing does not normalize case.
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->encodedPath(), "/a/b%20c.txt");
  // path() decodes escapes while encodedPath() keeps them; query() also stays encoded, so its %2F
  // is not mistaken for a plain slash.
  EXPECT_EQ(url->path(), "/a/b c.txt");
  EXPECT_EQ(url->pathExtension(), "txt");
  EXPECT_EQ(url->query(), "x=1&y=%2F");
  // Once '#' has started the fragment, '/' and '?' are ordinary characters in it.
  EXPECT_EQ(url->fragment(), "frag/ment?");
  EXPECT_FALSE(url->isRelative());
  EXPECT_FALSE(url->isFileURL());
  EXPECT_EQ(url->absoluteString(), "https://user:pw@Example.com:8443/a/b%20c.txt?x=1&y=%2F#frag/ment?");
}

TEST(UrlParse, ShapesThatParse) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    bool hasQuery;
    bool hasFragment;
  };
  const Case cases[] = {
      {"http://a", "http", "a", "", false, false},
      {"http://a?", "http", "a", "", true, false},
      {"http://a#", "http", "a", "", false, true},
      {"mailto:someone@example.com", "mailto", "", "someone@example.com", false, false},
      {"tel:+1-555-0100", "tel", "", "+1-555-0100", false, false},
      {"urn:isbn:0451450523", "urn", "", "isbn:0451450523", false, false},
      {"file:///tmp/x", "file", "", "/tmp/x", false, false},
      {"http://[::1]:8080/p", "http", "[::1]", "/p", false, false},
      {"http://[v7.abc]/", "http", "[v7.abc]", "/", false, false},
      {"app://localhost/www/index.html", "app", "localhost", "/www/index.html", false, false},
      {"HTTP://A/", "HTTP", "A", "/", false, false},
      {"a+b.c-d://h/", "a+b.c-d", "h", "/", false, false},
      {"//host/p", "", "host", "/p", false, false},
      {"/abs/path", "", "", "/abs/path", false, false},
      {"rel/path", "", "", "rel/path", false, false},
      {"./a:b", "", "", "./a:b", false, false},
      {"?q", "", "", "", true, false},
      {"#f", "", "", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->encodedPath(), c.path);
    EXPECT_EQ(url->query().has_value(), c.hasQuery);
    EXPECT_EQ(url->fragment().has_value(), c.hasFragment);
    EXPECT_EQ(url->absoluteString(), c.text);
  }
  // An empty port is no port.
  auto emptyPort = URL::parse("http://a:/p");
  ASSERT_TRUE(emptyPort.has_value());
  EXPECT_EQ(emptyPort->port(), std::nullopt);
  EXPECT_EQ(emptyPort->host(), "a");
}

TEST(UrlParse, Rejects) {
  // Each entry breaks one rule: raw spaces, non-ASCII bytes or forbidden punctuation, a second
  // '#', incomplete or non-hex escapes, a port above 65535 or with a letter in it, and broken
  // brackets. The empty text is refused here, yet resolve accepts it as a reference to the base
  // itself.
  const char* bad[] = {
      "",
      "http://a b/",
      "http://a/b c",
      "http://a/\xc3\xa9",
      "http://a/<x>",
      "http://a/\"q\"",
      "http://a/x?q=a b",
      "http://a/x#a#b",
      "http://a/%",
      "http://a/%4",
      "http://a/%zz",
      "http://a:99999/",
      "http://a:123456/",
      "http://a:8x/",
      "http://[::1/",
      "http://[zz]/",
      "http://a^b/",
      "http://a/\\b",
      "1a:b",       // a scheme must start with a letter; then ':' may not stand in the first segment
      "a:b:c/d e",
      "http://a/{x}",
      "http://a/x|y",
      "http://u\xc3\xa9@a/",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URL::parse(text).has_value());
  }
}

TEST(UrlResolve, ReferenceResolutionExamples) {
  const auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* reference;
    const char* expected;
  };
  // A relative path replaces what follows the last slash of the base path, and then dot segments
  // are removed. For "../g", "/b/c/d;p" gives "/b/c/../g" and so "/b/g". Surplus ".." segments
  // stop at the root. "?y" keeps the path "d;p" but replaces the query, while "#s" keeps both.
  // Parameters after ';' belong to their segment, so in "g;x=1/../y" the ".." removes "g;x=1"
  // whole. Dots inside a query or fragment stay untouched.
  const Case cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parsers keep the scheme
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // Resolving text can fail because the reference is parsed first, so the result is checked
    // before use.
    auto resolved = base->resolve(std::string_view(c.reference));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->absoluteString(), c.expected);
  }
}

TEST(UrlResolve, OtherBases) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  // In the last row "a/b" and "..//c" merge to "a/..//c", which reduces to "//c". Written straight
  // after "foo:", that would read as the host "c", so "/." is put in front.
  const Case cases[] = {
      // A base with an authority and an empty path merges under "/".
      {"http://a", "g", "http://a/g"},
      {"http://a?q", "?r", "http://a?r"},
      // The base's own query goes away with a new one; its fragment never carries.
      {"file:///www/index.html?old=1#top", "?error=x%20y", "file:///www/index.html?error=x%20y"},
      {"app://localhost/www/a/b.html", "../img/c.png", "app://localhost/www/img/c.png"},
      {"http://u:p@h:81/x/y", "z", "http://u:p@h:81/x/z"},
      // Without an authority a resulting "//" path must not read as one.
      {"foo:a/b", "..//c", "foo:/.//c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    auto base = URL::parse(c.base);
    ASSERT_TRUE(base.has_value());
    auto resolved = base->resolve(std::string_view(c.reference));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->absoluteString(), c.expected);
    // The result parses back to itself.
    auto again = URL::parse(resolved->absoluteString());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->absoluteString(), c.expected);
  }
  auto base = URL::parse("http://a/b");
  // The space makes the reference itself malformed, and resolve then gives nothing instead of
  // escaping it.
  EXPECT_FALSE(base->resolve(std::string_view("g h")).has_value());
}

TEST(PercentEncoding, Sets) {
  // The sample mixes punctuation, a few digits and letters, DEL and a two-byte UTF-8 letter, so
  // moving one of these characters in or out of a set changes the expected text.
  const std::string all =
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~\x7f\xc3\xa9";
  struct Case {
    const char* name;
    CharacterSet set;
    const char* expected;
  };
  // The path set escapes ';' and '?', which the query set leaves alone. The query value set also
  // escapes '&', '+' and '=', so a value cannot split into further pairs. The set for a whole URL
  // leaves '#', '[' and ']' standing. The custom row lists the byte 0xC3 as allowed and still
  // expects %C3, so bytes above ASCII are escaped regardless.
  const Case cases[] = {
      {"path", CharacterSet::urlPathAllowed(),
       "%20!%22%23$%25&'()*+,-./0123456789:%3B%3C=%3E%3F@ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F%C3%A9"},
      {"query", CharacterSet::urlQueryAllowed(),
       "%20!%22%23$%25&'()*+,-./0123456789:;%3C=%3E?@ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F%C3%A9"},
      {"fragment", CharacterSet::urlFragmentAllowed(),
       "%20!%22%23$%25&'()*+,-./0123456789:;%3C=%3E?@ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F%C3%A9"},
      {"query value", CharacterSet::urlQueryValueAllowed(),
       "%20!%22%23$%25%26'()*%2B,-./0123456789:;%3C%3D%3E?@ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F%C3%A9"},
      {"any URL character", CharacterSet::urlAllowed(),
       "%20!%22#$%25&'()*+,-./0123456789:;%3C=%3E?@ABCXYZ[%5C]%5E_%60abcxyz%7B%7C%7D~%7F%C3%A9"},
      {"custom", CharacterSet::allowing("ab-\xc3"), "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-%2E%2F%30%31%32%33%34%35%36%37%38%39%3A%3B%3C%3D%3E%3F%40%41%42%43%58%59%5A%5B%5C%5D%5E%5F%60ab%63%78%79%7A%7B%7C%7D%7E%7F%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string encoded = percentEncode(all, c.set);
    EXPECT_EQ(encoded, c.expected);
    // Whatever the set, the encoded text decodes back and fits in a URL.
    EXPECT_EQ(percentDecode(encoded), all);
  }
}

TEST(PercentEncoding, EncodedTextStandsInItsComponent) {
  const std::string text = "a b?c#d&e=f/g%h\xe2\x82\xac";
  auto base = URL::parse("http://h/dir/page");
  ASSERT_TRUE(base.has_value());
  auto path = base->resolve(percentEncode(text, CharacterSet::urlPathAllowed()));
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->query().has_value());
  // The '?' and '#' were escaped, so they start no query or fragment, and path() restores the
  // text. "page" is gone because the reference replaces the last segment of the base.
  EXPECT_EQ(path->path(), "/dir/" + text);

  auto query = base->resolve("?error=" + percentEncode(text, CharacterSet::urlQueryValueAllowed()));
  ASSERT_TRUE(query.has_value());
  EXPECT_FALSE(query->fragment().has_value());
  // '#', '&' and '=' are escaped here, while '?' and '/' may stand in a query as they are. The '%'
  // before 'h' becomes %25, so it isn't read as a broken escape.
  EXPECT_EQ(query->query(), "error=a%20b?c%23d%26e%3Df/g%25h%E2%82%AC");
}

TEST(PercentEncoding, FreeTextBecomesAUrl) {
  // This set suits raw text put after a scheme. It would escape the '%' of text that is already
  // encoded a second time.
  auto tel = URL::parse("tel:" + percentEncode("+1 (555) 010-0\xc3\xa9", CharacterSet::urlAllowed()));
  ASSERT_TRUE(tel.has_value());
  EXPECT_EQ(tel->absoluteString(), "tel:+1%20(555)%20010-0%C3%A9");
}

TEST(PercentEncoding, DecodeRejectsMalformedEscapesAndInvalidUtf8) {
  EXPECT_EQ(percentDecode(""), "");
  EXPECT_EQ(percentDecode("a%20b%2fc%2F+"), "a b/c/+");  // "+" stays "+"
  EXPECT_EQ(percentDecode("%e2%82%ac"), "\xe2\x82\xac");
  // The first five have no two hex digits after a '%'. The last three are well-formed escapes
  // whose bytes are not UTF-8: a byte that never occurs, a lead byte alone and an encoded
  // surrogate.
  const char* bad[] = {"%", "%4", "a%zz", "%%", "%G0", "%ff", "%c3", "%ed%a0%80"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(percentDecode(text).has_value());
  }
}

TEST(FileUrl, RoundTripsPaths) {
  // The second path holds a space, '%', '#' and '?'. Left unescaped, they would make the text
  // unparsable or cut the path short.
  const char* paths[] = {"/tmp/plain.txt", "/tmp/with space/%percent#hash?q.json",
                         "/tmp/caf\xc3\xa9/x", "/"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    URL url = URL::fileURL(p);
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.filePath(), std::filesystem::path(p));
    auto parsed = URL::parse(url.absoluteString());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->filePath(), std::filesystem::path(p));
  }
  EXPECT_EQ(URL::fileURL("/tmp/a b").absoluteString(), "file:///tmp/a%20b");
  // A relative path is anchored at the current directory, since a file URL needs an absolute one.
  EXPECT_EQ(URL::fileURL("rel/x").filePath(), std::filesystem::current_path() / "rel/x");
  // The scheme is kept as written but compared without regard to case.
  EXPECT_TRUE(URL::parse("FILE:///x")->isFileURL());
  // A URL with another scheme has no file path, and the empty path says so.
  EXPECT_EQ(URL::parse("http://h/x")->filePath(), std::filesystem::path());
}

TEST(FileUrl, ADirectoryResolvesInsideItself) {
  testing::TempSandbox temp;
  // The folder has to exist before fileURL is called, because only an existing directory gets the
  // closing slash.
  std::filesystem::create_directories(temp.path() / "www");
  URL www = URL::fileURL(temp.path() / "www");
  // Without the closing slash, resolving "index.html" would replace "www" instead of going inside
  // it.
  EXPECT_TRUE(www.absoluteString().ends_with("/www/"));
  auto page = www.resolve(std::string_view("index.html"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->filePath(), temp.path() / "www" / "index.html");
  // A path that is not a directory stays as it is.
  EXPECT_TRUE(URL::fileURL(temp.path() / "www" / "missing").absoluteString().ends_with("/missing"));
}

TEST(UrlParse, PathExtension) {
  struct Case {
    const char* url;
    const char* extension;
  };
  // Only the last segment counts, so the dot in "a.b/c" gives nothing, and a closing slash does
  // not hide "dir.d". The part after the last dot is taken, "gz" for "x.tar.gz". A leading dot
  // marks a hidden name, not an extension, and the dot in "v=1.2" belongs to the query.
  const Case cases[] = {
      {"app://localhost/www/index.html", "html"}, {"app://localhost/a.b/c", ""},
      {"app://localhost/x.tar.gz", "gz"},         {"app://localhost/dir.d/", "d"},
      {"app://localhost/.hidden", ""},            {"app://localhost/", ""},
      {"app://localhost/a.js?v=1.2", "js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(URL::parse(c.url)->pathExtension(), c.extension);
  }
}

}  // namespace
}  // namespace platform
