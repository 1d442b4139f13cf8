#include "agent/start_config.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/build_constants.h"

namespace kiro {
namespace {

// A process environment that counts what it is asked for.
class CountingEnvironment {
 public:
  explicit CountingEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

  VariableReader Reader() {
    return [this](const char* name) -> std::optional<std::string> {
      ++asked_[name];
      const auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }
  const std::map<std::string, int>& asked() const { return asked_; }

 private:
  const std::map<std::string, std::string> vars_;
  std::map<std::string, int> asked_;
};

TEST(StartVariables, EveryVariableOfTheTableIsReadOnceIntoItsOwnFieldAndNothingElse) {
  std::map<std::string, std::string> set = {{"PATH", "/bin"}, {"KIRO_NOT_A_VARIABLE", "x"}};
  for (const StartVariable& variable : StartVariableTable()) {
    set[variable.name] = std::string("value of ") + variable.name;
  }
  CountingEnvironment env(set);
  const StartVariables vars = ReadStartVariables(env.Reader());

  std::set<std::string> names;
  for (const StartVariable& variable : StartVariableTable()) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name << " listed twice";
    EXPECT_EQ(vars.*variable.text, std::string("value of ") + variable.name);
    EXPECT_EQ(env.asked().count(variable.name) != 0 ? env.asked().at(variable.name) : 0, 1)
        << variable.name;
  }
  EXPECT_EQ(env.asked().size(), names.size());
  EXPECT_EQ(env.asked().count("PATH"), 0u);
  EXPECT_EQ(env.asked().count("KIRO_NOT_A_VARIABLE"), 0u);

  // Unset stays unset, and set-but-empty stays set.
  CountingEnvironment sparse(std::map<std::string, std::string>{{"DEBUG", ""}});
  const StartVariables few = ReadStartVariables(sparse.Reader());
  EXPECT_EQ(few.debug, "");
  EXPECT_EQ(few.api_endpoint, std::nullopt);
  EXPECT_EQ(few.access_key_secret, std::nullopt);
}

TEST(StartConfig, BuildConstantsAndDefaultsUnlessOverridden) {
  const StartConfig plain = StartConfigFrom({});
  EXPECT_FALSE(plain.api.trace_on);
  EXPECT_EQ(plain.api.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(plain.api.location_host, build::kLocationEndpoint);
  EXPECT_EQ(plain.update.update_host, build::kUpdateHost);
  EXPECT_EQ(plain.update.spread_seconds, selfupdate::kDefaultUpdateSpreadSeconds);
  EXPECT_EQ(plain.update.spread_note, "");
  EXPECT_EQ(plain.transport.ca_file, "");
  EXPECT_TRUE(plain.api_pacing);
  EXPECT_EQ(plain.api.proxy.For("https", "dns.test").value(), "");
  EXPECT_EQ(plain.web_proxy.For("http://echo.test/"), "");

  const StartConfig empty = StartConfigFrom({.debug = "",
                                             .api_endpoint = "",
                                             .location_endpoint = "",
                                             .api_pacing = "",
                                             .update_host = ""});
  EXPECT_FALSE(empty.api.trace_on);
  EXPECT_EQ(empty.api.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(empty.api.location_host, build::kLocationEndpoint);
  EXPECT_EQ(empty.update.update_host, build::kUpdateHost);
  EXPECT_TRUE(empty.api_pacing);

  const StartConfig set = StartConfigFrom({.debug = "net,sdk",
                                           .api_endpoint = "localhost:8443",
                                           .location_endpoint = "[::1]:9443",
                                           .api_pacing = "off",
                                           .update_host = "127.0.0.1:8080",
                                           .ssl_cert_file = "/etc/kiro/ca.pem"});
  EXPECT_TRUE(set.api.trace_on);
  EXPECT_EQ(set.api.api_endpoint, "localhost:8443");
  EXPECT_EQ(set.api.location_host, "[::1]:9443");
  EXPECT_EQ(set.update.update_host, "127.0.0.1:8080");
  EXPECT_EQ(set.transport.ca_file, "/etc/kiro/ca.pem");
  EXPECT_FALSE(set.api_pacing);

  for (const char* paced : {"OFF", "0", "no", " off"}) {
    EXPECT_TRUE(StartConfigFrom({.api_pacing = paced}).api_pacing) << paced;
  }
}

// The spread and the probation take the same seconds, with the same default
// and bound.
TEST(StartConfig, TakesTheUpdateSpreadAndProbationOrNotesWhyNot) {
  const struct {
    std::optional<std::string> value;
    int64_t seconds;
    bool noted;
  } cases[] = {
      {std::nullopt, 600, false}, {"0", 0, false},   {"30", 30, false}, {"604800", 604800, false},
      {"604801", 600, true},      {"-1", 600, true}, {"", 600, true},   {"10m", 600, true},
      {" 5", 600, true},
  };
  for (const auto& c : cases) {
    const selfupdate::UpdateSettings spread = StartConfigFrom({.update_spread = c.value}).update;
    EXPECT_EQ(spread.spread_seconds, c.seconds) << c.value.value_or("unset");
    EXPECT_EQ(!spread.spread_note.empty(), c.noted) << c.value.value_or("unset");
    const selfupdate::UpdateSettings probation =
        StartConfigFrom({.update_probation = c.value}).update;
    EXPECT_EQ(probation.probation_seconds, c.seconds) << c.value.value_or("unset");
    EXPECT_EQ(!probation.probation_note.empty(), c.noted) << c.value.value_or("unset");
  }
  EXPECT_EQ(StartConfigFrom({.update_spread = "soon"}).update.spread_note,
            "KIRO_UPDATE_SPREAD \"soon\" is not a number of seconds from 0 to 604800; 600 taken");
  EXPECT_EQ(StartConfigFrom({.update_probation = "1h"}).update.probation_note,
            "KIRO_UPDATE_PROBATION \"1h\" is not a number of seconds from 0 to 604800; 600 taken");
}

TEST(StartConfig, TheWebhookBodyAndContentType) {
  const StartConfig plain = StartConfigFrom({});
  EXPECT_EQ(plain.webhook.body_template, "");
  EXPECT_EQ(plain.webhook.content_type, "application/json");
  const StartConfig shaped = StartConfigFrom(
      {.webhook_body = R"({"text": "{text}"})", .webhook_content_type = "text/plain"});
  EXPECT_EQ(shaped.webhook.body_template, R"({"text": "{text}"})");
  EXPECT_EQ(shaped.webhook.content_type, "text/plain");
  // A line break would smuggle a header of its own into the request.
  EXPECT_EQ(
      StartConfigFrom({.webhook_content_type = "text/plain\r\nX-Evil: 1"}).webhook.content_type,
      "application/json");
}

// One reading of the proxy variables feeds both rule sets, each with its own
// semantics: a value without a scheme is an http:// proxy to the echo and
// update requests, and an error to every API call.
TEST(StartConfig, TheProxyVariablesReachBothRuleSets) {
  const StartConfig config = StartConfigFrom(
      {.HTTPS_PROXY = "proxy.test:3128", .http_proxy = "http://low.test:8080", .NO_PROXY = ""});
  EXPECT_EQ(config.web_proxy.For("https://echo.test/"), "http://proxy.test:3128");
  EXPECT_EQ(config.web_proxy.For("http://echo.test/"), "http://low.test:8080");
  EXPECT_EQ(config.api.proxy.For("https", "dns.test").error().Text(),
            "parse proxy URL in HTTPS_PROXY: missing scheme (want http:// or https://)");
  EXPECT_EQ(config.api.proxy.For("http", "dns.test").value(), "http://low.test:8080");

  const StartConfig excluded = StartConfigFrom(
      {.HTTPS_PROXY = "http://proxy.test:3128", .NO_PROXY = "", .no_proxy = "dns.test,echo.test"});
  EXPECT_EQ(excluded.web_proxy.For("https://echo.test/"), "");
  EXPECT_EQ(excluded.api.proxy.For("https", "dns.test:443").value(), "");
  EXPECT_EQ(excluded.api.proxy.For("https", "other.test").value(), "http://proxy.test:3128");
}

}  // namespace
}  // namespace kiro
