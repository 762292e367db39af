#include <gtest/gtest.h>

#include "paperloom/testing/Fetch.h"
#include "paperloom/testing/ScriptedServer.h"

namespace paperloom::test {
namespace {

using Code = URLError::Code;

TEST(RequestTest, whatMustNotBeSentIsRefusedWithoutRepeatingIt) {
  ScriptedServer server(answer("never"));
  URLSession session({});
  const auto with = [&](auto change) {
    URLRequest request(server.url());
    change(request);
    return request;
  };
  const auto field = [&](std::string name, std::string value) {
    return with([&](URLRequest& r) { r.headers.add(std::move(name), std::move(value)); });
  };
  const auto method = [&](const char* name) {
    return with([&](URLRequest& r) { r.method = name; });
  };
  const auto url = [&](const char* text) {
    return with([&](URLRequest& r) { r.url = URL::parse(text).value(); });
  };
  const std::string value = "a header field value contains control characters";
  const std::string name = "a header field name is not valid";
  const std::string badMethod = "the request method is not valid";
  const std::string scheme = "only http and https URLs can be requested";
  struct Case {
    URLRequest request;
    Code code;
    std::string text;
  };
  const Case cases[] = {
      {field("X", "secret\r\nInjected: 1"), Code::badRequest, value},
      {field("X", "secret\nInjected: 1"), Code::badRequest, value},
      {field("X", std::string("secret\0", 7)), Code::badRequest, value},
      {field("X", "secret\x7f"), Code::badRequest, value},
      {field("X", "secret\x1b[0m"), Code::badRequest, value},
      {field("secret: 1\r\nX", "v"), Code::badRequest, name},
      {field("secret name", "v"), Code::badRequest, name},
      {field("", "secret"), Code::badRequest, name},
      {method("GET /secret HTTP/1.1\r\nX:"), Code::badRequest, badMethod},
      {method(""), Code::badRequest, badMethod},
      {method("CONNECT"), Code::badRequest, badMethod},
      {url("ftp://127.0.0.1/secret"), Code::unsupportedURL, scheme},
      {url("file:///etc/secret"), Code::unsupportedURL, scheme},
      {url("secret/relative"), Code::unsupportedURL, scheme},
      {url("http:///secret"), Code::badURL, "the URL names no host"},
      {url("http://127.0.0.1:99999/secret"), Code::badURL, "the URL's port is out of range"},
      {url("http://name:secret@127.0.0.1/"), Code::badURL,
       "a URL with a user name or password is not requested"},
  };
  for (const Case& c : cases) {
    const Answer refused = fetch(session, c.request);
    EXPECT_EQ(refused.code(), c.code) << c.request.url.absoluteString();
    EXPECT_EQ(refused.errorText(), c.text);
    EXPECT_FALSE(refused.response || refused.data);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(RequestTest, methodFieldsAndBodyGoOutAsTheyStandAndFramingIsTheSessionsOwn) {
  ScriptedServer server(answer("ok"));
  URLSession session({});
  URLRequest request(server.url("/a/../b?x=%20#fragment"));
  request.method = "PUT";
  request.body = Data(std::string("line\r\n\0end", 10));
  for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Connection", "Expect"}) {
    request.headers.add(name, "999");
  }
  request.headers.add("Tag", "a");
  request.headers.add("Tag", "b\tc");
  request.headers.add("Empty", "");
  EXPECT_EQ(fetch(session, request).body(), "ok");
  request.method = "DELETE";
  request.body.reset();
  fetch(session, request);
  request.method = "POST";
  fetch(session, request);
  request.method = "GET";
  request.headers.add("Range", "bytes=0-1");
  fetch(session, request);

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4U);
  const std::string host = server.url().origin().substr(7);
  EXPECT_TRUE(sent[0].head.starts_with("PUT /a/../b?x=%20 HTTP/1.1\r\nHost: " + host + "\r\n"));
  EXPECT_EQ(sent[0].body, request.body ? "" : std::string("line\r\n\0end", 10));
  EXPECT_EQ(sent[0].head.find("999"), std::string::npos);
  EXPECT_NE(sent[0].head.find("\r\nTag: a\r\nTag: b\tc\r\nEmpty:"), std::string::npos);
  EXPECT_EQ(sent[0].head.find("Expect"), std::string::npos);
  EXPECT_EQ(sent[0].head.find("Content-Type"), std::string::npos);
  EXPECT_EQ(sent[0].field("Accept-Encoding"), "gzip, deflate, br");
  EXPECT_EQ(sent[1].head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(sent[2].field("Content-Length"), "0");
  EXPECT_EQ(sent[3].field("Accept-Encoding"), "identity");
  EXPECT_EQ(sent[3].connection, 1);
}

TEST(RequestTest, largeBodiesArriveWholeInBothDirections) {
  ScriptedServer server([](const ScriptedServer::Request& request) {
    return request.method == "GET" ? answer(std::string(20'000'000, 'b')) : answer(request.body);
  });
  URLSession session({});
  URLRequest request(server.url());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(session, request).body().size(), 20'000'000U);
  request.method = "POST";
  std::string body(5'000'000, 'b');
  body[4'999'999] = 'e';
  request.body = Data(body);
  EXPECT_TRUE(fetch(session, request).body() == body);
}

struct RedirectCase {
  const char* status;
  const char* method;
  const char* expectedMethod;
  bool keepsBody;
};

TEST(RedirectsTest, theStatusSaysWhichMethodAndBodyGoOn) {
  const RedirectCase cases[] = {
      {"301 Moved", "POST", "GET", false},     {"302 Found", "POST", "GET", false},
      {"303 See Other", "POST", "GET", false}, {"307 Temporary", "POST", "POST", true},
      {"308 Permanent", "POST", "POST", true}, {"301 Moved", "PUT", "PUT", true},
      {"303 See Other", "PUT", "GET", false},  {"303 See Other", "HEAD", "HEAD", false},
      {"302 Found", "GET", "GET", false},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.method);
    ScriptedServer server([&](const ScriptedServer::Request& request) {
      if (request.target == "/old") return answer("", "Location: new\r\n", c.status);
      return answer(request.method == "HEAD" ? "" : "arrived");
    });
    URLSession session({});
    URLRequest request(server.url("/old"));
    request.method = c.method;
    if (request.method == "POST" || request.method == "PUT") {
      request.body = Data("body");
      request.headers.add("Content-Type", "text/plain");
    }
    const Answer received = fetch(session, request);
    ASSERT_TRUE(received.response);
    EXPECT_EQ(received.response->url, server.url("/new"));
    const auto last = server.requests().back();
    EXPECT_EQ(last.method, c.expectedMethod);
    EXPECT_EQ(last.body, c.keepsBody ? "body" : "");
    EXPECT_EQ(last.field("Content-Type"), c.keepsBody ? "text/plain" : "");

    request.followsRedirects = false;
    EXPECT_EQ(fetch(session, request).status(), std::atoi(c.status));
  }
}

TEST(RedirectsTest, referencesAreResolvedAndRefusedByTheRules) {
  std::string location;
  ScriptedServer server([&](const ScriptedServer::Request& request) {
    if (request.target != "/dir/old") return answer("arrived");
    return answer("here", location.empty() ? "" : "Location: " + location + "\r\n", "302 Found");
  });
  URLSession session({});
  struct Case {
    const char* location;
    const char* expectedURL;
    std::optional<Code> error = {};
    const char* body = "arrived";
  };
  const Case cases[] = {
      {"new", "/dir/new#part"},
      {"/new#other", "/new#other"},
      {"?q=1", "/dir/old?q=1#part"},
      {"../a b\xc3\xa9", "/a%20b%C3%A9#part"},
      {"", "/dir/old#part", {}, "here"},
      {"ftp://127.0.0.1/", "", Code::redirectRefused},
      {"file:///etc/passwd", "", Code::redirectRefused},
      {"javascript:alert(1)", "", Code::redirectRefused},
      {"http://user:password@127.0.0.1/", "", Code::redirectRefused},
      {"old", "", Code::httpTooManyRedirects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    location = c.location;
    const std::size_t before = server.requests().size();
    const Answer received = fetch(session, URLRequest(server.url("/dir/old#part")));
    EXPECT_EQ(received.code(), c.error);
    EXPECT_EQ(received.response.has_value(), !c.error);
    if (c.error == Code::redirectRefused) {
      EXPECT_EQ(received.errorText(), "the server redirected to a URL that is not requested");
    }
    const bool loops = c.error == Code::httpTooManyRedirects;
    EXPECT_EQ(server.requests().size() - before, loops ? 21U : c.error || !*c.location ? 1U : 2U);
    if (c.error) continue;
    EXPECT_EQ(received.response->url, server.url(c.expectedURL));
    EXPECT_EQ(received.body(), c.body);
  }
}

TEST(RedirectsTest, whatTellsWhoTheUserIsStaysWithinItsOrigin) {
  ScriptedServer other([](const ScriptedServer::Request& request) {
    return request.target == "/back" ? answer("done") : answer("");
  });
  ScriptedServer server([&](const ScriptedServer::Request& request) {
    if (request.target == "/here") return answer("", "Location: /same\r\n", "302 Found");
    if (request.target == "/same") {
      return answer("", "Location: " + other.url("/back").absoluteString() + "\r\n", "307 Moved");
    }
    return answer("");
  });
  URLSession session({});
  URLRequest request(server.url("/here"));
  for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization", "X-Api-Key"}) {
    request.headers.add(name, "secret");
  }
  request.headers.add("Accept", "text/plain");
  EXPECT_EQ(fetch(session, request).body(), "done");
  const auto same = server.requests().back();
  EXPECT_EQ(same.field("X-Api-Key"), "secret");
  EXPECT_EQ(same.field("Authorization"), "secret");
  const auto crossed = other.requests().back();
  EXPECT_EQ(crossed.head.find("secret"), std::string::npos);
  EXPECT_EQ(crossed.field("Accept"), "text/plain");
}

TEST(RedirectsTest, defaultFieldsGoWithEveryHopButNoSecretToAnOriginThatIsNotNamed) {
  ScriptedServer other(answer("done"));
  ScriptedServer server(
      answer("", "Location: " + other.url().absoluteString() + "\r\n", "302 Found"));
  struct Case {
    const char* name;
    std::vector<URL> origins;
    HTTPHeaders own;
    const char* key;        // at the first server
    const char* keyBeyond;  // at the one that it leads to
  };
  const Case cases[] = {
      {"one origin", {server.url("/any")}, {}, "secret", ""},
      {"both", {server.url(), other.url()}, {}, "secret", "secret"},
      {"the other one", {other.url()}, {}, "", "secret"},
      {"a field of the request's", {server.url()}, {{"x-app-key", "own"}}, "own", ""},
      {"none", {}, {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URLSession session({.userAgentProduct = "ExampleNews/2.1",
                        .defaultHeaders = {{"X-App-Key", "secret"}, {"Accept-Language", "de"}},
                        .defaultHeaderOrigins = c.origins});
    URLRequest request(server.url());
    request.headers = c.own;
    const std::size_t before = server.requests().size();
    const auto received = fetch(session, request);
    if (c.key == nullptr) {
      EXPECT_EQ(received.code(), URLError::Code::badRequest);
      EXPECT_EQ(server.requests().size(), before);
      continue;
    }
    EXPECT_EQ(received.body(), "done");
    EXPECT_EQ(server.requests().back().field("X-App-Key"), c.key);
    EXPECT_EQ(other.requests().back().field("X-App-Key"), c.keyBeyond);
    for (const ScriptedServer* each : {&server, &other}) {
      EXPECT_EQ(each->requests().back().field("Accept-Language"), "de");
      EXPECT_EQ(each->requests().back().field("User-Agent").find("ExampleNews/2.1 paperloom/"), 0U);
    }
  }
}

TEST(RedirectsTest, aBodyThatWouldGoAlongAndARequestThatStaysEndAtTheirOrigin) {
  ScriptedServer other(answer("other"));
  std::string status;
  ScriptedServer server([&](const ScriptedServer::Request& request) {
    const std::string target = request.target == "/away" ? other.url().absoluteString() : "/same";
    return request.target == "/same" ? answer("same")
                                     : answer("moved", "Location: " + target + "\r\n", status);
  });
  URLSession session({});
  struct Case {
    const char* target;
    const char* status;
    const char* body;
    bool stays;
    const char* expected;
  };
  for (const Case& c : {Case{"/away", "307 Moved", "password", false, "moved"},
                        {"/away", "308 Moved", "password", false, "moved"},
                        {"/away", "308 Moved", "", false, "other"},
                        {"/away", "302 Moved", "password", false, "other"},
                        {"/away", "302 Moved", "password", true, "moved"},
                        {"/away", "303 Moved", nullptr, true, "moved"},
                        {"/away", "301 Moved", nullptr, false, "other"},
                        {"/here", "308 Moved", "password", true, "same"},
                        {"/here", "301 Moved", nullptr, true, "same"}}) {
    SCOPED_TRACE(std::string(c.target) + " " + c.status + (c.stays ? " stays" : ""));
    status = c.status;
    URLRequest request(server.url(c.target));
    request.staysAtOrigin = c.stays;
    if (c.body != nullptr) {
      request.method = "POST";
      request.body = Data(c.body);
    }
    const Answer received = fetch(session, request);
    EXPECT_EQ(received.body(), c.expected);
    EXPECT_EQ(received.status() == 200, received.body() != "moved");
  }
  for (const auto& request : other.requests()) EXPECT_EQ(request.body, "");
}

}  // namespace
}  // namespace paperloom::test
