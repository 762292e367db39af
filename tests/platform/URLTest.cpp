#include "paperloom/platform/URL.h"

#include <gtest/gtest.h>

#include "tests/support/Split.h"

namespace paperloom::test {
namespace {

URL url(std::string_view text) { return *URL::parse(text); }

TEST(URLTest, nonEmptyURIReferencesAreURLs) {
  for (const std::string& text : split(
           "https://news.example/a/b.json?x=1&y=%20#top|HTTP://user:pass@h.example:8080/|a@b|?q|#|"
           "http://[::1]:80/a|http://[v1.fe80::a+en1]/|http://1.2.3.4|http://h:/|http://|//h/a|"
           "/a//b|a/b:c|./a:b|mailto:someone@h.example|urn:a:b:c|a+b-c.1:|file:///a|"
           "http://h/%e9?/?#/?")) {
    ASSERT_TRUE(URL::parse(text)) << text;
    EXPECT_EQ(url(text).absoluteString(), text);
  }
  for (const std::string& text :
       split("| |a b|http://h/a b|http://h/\u00E9|%|%4|%4g|http://h%/|http://[::1|http://[::g]/|"
             "http://h:80a/|http://a@b@c/|1a:b|a:b#c#d|:a|http://h/\n|http://h/[a]|a^b|{}|<a>|\\a|"
             "http://h/\"|http://u@[::1/")) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
  EXPECT_FALSE(URL::parse(std::string_view("a\0b", 3)));
}

TEST(URLTest, aURLOfManyMegabytesNeitherFailsNorOverflowsTheStack) {
  std::string path = "http://u@h";
  while (path.size() < 4'000'000) path += "/%41";
  EXPECT_TRUE(URL::parse(path));
  EXPECT_FALSE(URL::parse(path + " "));
  EXPECT_TRUE(url("http://h/a/").resolving(path.substr(10) + "/.."));
}

TEST(URLTest, componentsAreThoseOfTheGenericSyntax) {
  struct Row {
    const char *text, *scheme, *host, *path;
    std::optional<std::string> query, fragment, userInfo;
    std::optional<int> port;
    const char* origin;
  };
  const Row table[] = {
      {"HTTPS://U:p@Host.Example:8443/A?b=c?#d", "https", "host.example", "/A", "b=c?", "d", "U:p",
       8443, "https://host.example:8443"},
      {"http://[::1]:/", "http", "[::1]", "/", {}, {}, {}, 80, "http://[::1]:80"},
      {"https://h?", "https", "h", "", "", {}, {}, 443, "https://h:443"},
      {"http://h:65536", "http", "h", "", {}, {}, {}, {}, "http://h:"},
      {"http://h:99999999999999999999", "http", "h", "", {}, {}, {}, {}, "http://h:"},
      {"mailto:a@b", "mailto", "", "a@b", {}, {}, {}, {}, ""},
      {"//h:1/a:b", "", "h", "/a:b", {}, {}, {}, 1, ""},
      {"a/b:c#", "", "", "a/b:c", {}, "", {}, {}, ""},
      {"http:///a", "http", "", "/a", {}, {}, {}, 80, ""},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.text);
    const URL parsed = url(row.text);
    EXPECT_EQ(parsed.scheme(), row.scheme);
    EXPECT_EQ(parsed.host(), row.host);
    EXPECT_EQ(parsed.path(), row.path);
    EXPECT_EQ(parsed.query(), row.query);
    EXPECT_EQ(parsed.fragment(), row.fragment);
    EXPECT_EQ(parsed.userInfo(), row.userInfo);
    EXPECT_EQ(parsed.port(), row.port);
    EXPECT_EQ(parsed.origin(), row.origin);
  }
}

TEST(URLTest, aPathComponentIsAppendedWithExactlyOneSlash) {
  const char* const table[][3] = {
      {"http://h", "config", "http://h/config"},
      {"http://h/", "config", "http://h/config"},
      {"http://h/api//", "/config", "http://h/api/config"},
      {"http://h/api?key=1#f", "a/b", "http://h/api/a/b?key=1#f"},
      {"http://h", "a b?c#d%\u00E9:@", "http://h/a%20b%3Fc%23d%25%C3%A9:@"},
      {"http://u@[::1]:8080", "x", "http://u@[::1]:8080/x"},
      {"file:///", "x", "file:///x"},
      {"a", "b:c", "a/b:c"},
  };
  for (const auto& [base, component, expected] : table) {
    const URL result = url(base).appendingPathComponent(component);
    EXPECT_EQ(result.absoluteString(), expected);
    EXPECT_TRUE(URL::parse(result.absoluteString()));
  }
}

TEST(URLTest, theWholeQueryIsReplacedAndOnlyTheCommaStays) {
  const URL base = url("http://h/stream?old=1&uids=z#f");
  const auto replaced = [&](std::vector<std::pair<std::string, std::string>> items) {
    return base.replacingQueryItems(items)->absoluteString();
  };
  EXPECT_EQ(replaced({{"uids", "a,b-c_d.e~f"}}), "http://h/stream?uids=a,b-c_d.e~f#f");
  EXPECT_EQ(replaced({{"uids", "a&b=c+d e#\u00E9%"}}),
            "http://h/stream?uids=a%26b%3Dc%2Bd%20e%23%C3%A9%25#f");
  EXPECT_EQ(replaced({{"uids", ""}, {"n&", "2"}}), "http://h/stream?uids=&n%26=2#f");
  EXPECT_EQ(replaced({}), "http://h/stream#f");
}

// The examples of RFC 3986 section 5.4, and what they leave out.
TEST(URLTest, referencesResolveAsInTheStandard) {
  // A reference and what it becomes each.
  const URL base = url("http://a/b/c/d;p?q");
  for (const std::string& row :
       split("g:h g:h|g http://a/b/c/g|./g http://a/b/c/g|g/ http://a/b/c/g/|/g http://a/g|"
             "//g http://g|?y http://a/b/c/d;p?y|g?y http://a/b/c/g?y|#s http://a/b/c/d;p?q#s|"
             "g?y#s http://a/b/c/g?y#s|;x http://a/b/c/;x| http://a/b/c/d;p?q|. http://a/b/c/|"
             ".. http://a/b/|../g http://a/b/g|../.. http://a/|../../g http://a/g|"
             "../../../../g http://a/g|/./g http://a/g|/../g http://a/g|g. http://a/b/c/g.|"
             "..g http://a/b/c/..g|./../g http://a/b/g|./g/. http://a/b/c/g/|"
             "g/../h http://a/b/c/h|g;x=1/../y http://a/b/c/y|g?y/../x http://a/b/c/g?y/../x|"
             "http:g http:g")) {
    const auto space = row.find(' ');
    EXPECT_EQ(base.resolving(row.substr(0, space))->absoluteString(), row.substr(space + 1)) << row;
  }
  EXPECT_EQ(url("http://a").resolving("g")->absoluteString(), "http://a/g");
  EXPECT_EQ(url("x:a/b").resolving("..//g")->absoluteString(), "x:/.//g");
  EXPECT_FALSE(base.resolving("a b"));
  EXPECT_FALSE(url("/a").resolving("b"));
}

}  // namespace
}  // namespace paperloom::test
