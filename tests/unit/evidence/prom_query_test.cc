/*
 * Checks how a pod becomes a Prometheus instant query and how the answer becomes one number.
 * Covered: form encoding of the query text, the endpoint built from a base URL, and the CPU-peak
 * and restart queries with escaped label values. Also covered: reading the first sample out of a
 * JSON body, and the rule for when progress lines are due. The tests hold promQueryUrl to the
 * endpoint plus the form-encoded query, and promSampleValue to promSampleRead with an absent
 * answer read as 0.
 */
#include "evidence/prom_query.h"

#include <gtest/gtest.h>

#include <optional>

#include "util/quote.h"
#include "util/text.h"

#include "evidence/prometheus.h"

namespace pelorin {
namespace {

// Each case pins one rule. Unreserved bytes pass unchanged. Each space becomes '+', so two spaces
// give '++'. Every other byte, NUL and bytes at or above 0x80 included, becomes '%' and two
// upper-case hex digits: '*' gives %2A and ')' gives %29.
TEST(FormEncode, KeepsUnreservedSpaceToPlusRestUpperHex) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b  c", "a+b++c"},
      {"{pod=\"x\"}", "%7Bpod%3D%22x%22%7D"},
      {"+&=%/?#", "%2B%26%3D%25%2F%3F%23"},
      {"[5m]) * 1000", "%5B5m%5D%29+%2A+1000"},
      {"\n\t", "%0A%09"},
      {std::string("\x00\xff\xc3\xa9", 4), "%00%FF%C3%A9"},
  };
  // The input goes through quoteText in the failure message, so a failing case with control bytes
  // still shows which input it was.
  for (const auto& c : cases) EXPECT_EQ(formEncode(c.in), c.out) << quoteText(c.in);
}

// Only trailing slashes are trimmed before /api/v1/query is appended, and a prefix path such as
// /prometheus is kept. A base that already ends in the API path gets it a second time, so callers
// pass the server root or its prefix.
TEST(PromEndpoint, TrailingSlashesGoThePathIsAlwaysAdded) {
  struct Case {
    std::string url, endpoint;
  } cases[] = {
      {"http://prom:9090", "http://prom:9090/api/v1/query"},
      {"http://prom:9090/", "http://prom:9090/api/v1/query"},
      {"http://prom:9090///", "http://prom:9090/api/v1/query"},
      {"http://h/prometheus/", "http://h/prometheus/api/v1/query"},
      {"http://prom:9090/api/v1/query", "http://prom:9090/api/v1/query/api/v1/query"},
  };
  for (const auto& c : cases) EXPECT_EQ(promEndpoint(c.url), c.endpoint);
  // The encoded query follows '?query=': 'up == 1' gives up+%3D%3D+1, with spaces as '+' rather
  // than %20.
  EXPECT_EQ(promQueryUrl("http://p/", "up == 1"), "http://p/api/v1/query?query=up+%3D%3D+1");
}

// The expected strings fix the exact query text. CPU is a 5m rate summed per pod, its 30m maximum
// sampled each minute, times 1000, with empty and POD container labels left out. Restarts are the
// 30m increase, summed.
TEST(PodQueries, SelectByPodAndNamespace) {
  EXPECT_EQ(cpuPeakQuery("db-0", "shop"),
            "max_over_time( (sum by (pod) (rate(container_cpu_usage_seconds_total{pod=\"db-0\", "
            "namespace=\"shop\", container!=\"\", container!=\"POD\"}[5m])))[30m:1m] ) * 1000");
  EXPECT_EQ(restartIncreaseQuery("db-0", "shop"),
            "sum(increase(kube_pod_container_status_restarts_total{pod=\"db-0\", "
            "namespace=\"shop\"}[30m]))");
}

TEST(PodQueries, HostileNamesStayInsideTheLabelValue) {
  // A name that tries to close the value and add its own matcher.
  std::string pod = "x\"} or vector(1) or up{a=\"\\";
  // A backslash goes before each double quote and each backslash. The quote and the brace after it
  // therefore stay text inside the value, and the trailing backslash becomes two.
  EXPECT_EQ(promLabelValue(pod), "x\\\"} or vector(1) or up{a=\\\"\\\\");
  // Pod and namespace both get the same escaping where the query puts them.
  EXPECT_EQ(restartIncreaseQuery(pod, "n\"s"),
            "sum(increase(kube_pod_container_status_restarts_total{pod=\"x\\\"} or vector(1) or "
            "up{a=\\\"\\\\\", namespace=\"n\\\"s\"}[30m]))");
  // Letters, digits, dash and dot are left as they are.
  EXPECT_EQ(promLabelValue("plain-name.0"), "plain-name.0");
}

// The value is the second element of the first series' value pair, parsed from its string. Any
// case that returns 0 does so for one of these reasons: that element is missing or not a string,
// any step of the path has the wrong type, the body is not exactly one JSON value, or the number
// is non-finite, out of range or has a leading space. Member names match in any letter case.
TEST(PromSampleValue, SecondElementOfTheFirstSeries) {
  struct Case {
    const char* body;
    double value;
  } cases[] = {
      {R"({"status":"success","data":{"resultType":"vector","result":[
          {"metric":{"pod":"a"},"value":[1734336000.123,"450.5"]},
          {"metric":{"pod":"b"},"value":[1734336000.123,"7"]}]}})",
       450.5},
      {R"({"DATA":{"Result":[{"Value":[1,"2.5e1"]}]}})", 25},  // member names in any case
      {R"({"data":{"result":[{"value":[1,"-3"]}]}})", -3},
      {R"({"data":{"result":[]}})", 0},  // no series
      {R"({"data":{"result":null}})", 0},
      {R"({"data":{}})", 0},
      {R"({})", 0},
      {"null", 0},
      {"", 0},
      {"<html>502 Bad Gateway</html>", 0},  // not JSON
      {R"({"data":{"result":[{"value":[1,"3"]}]}} trailing)", 0},
      {R"({"data":{"result":[{"value":[1,3]}]}})", 0},  // value not a string
      {R"({"data":{"result":[{"value":[1]}]}})", 0},    // one element only
      {R"({"data":{"result":[{"value":[1,"abc"]}]}})", 0},
      {R"({"data":{"result":[{"value":[1," 3"]}]}})", 0},
      {R"({"data":{"result":[{"value":[1,"NaN"]}]}})", 0},  // not finite
      {R"({"data":{"result":[{"value":[1,"+Inf"]}]}})", 0},
      {R"({"data":{"result":[{"value":[1,"1e999"]}]}})", 0},
      {R"({"data":{"result":[{"metric":{}}]}})", 0},  // no value at all
      {R"({"data":"oops"})", 0},                      // wrong types: no answer
      {R"({"data":{"result":{"value":[1,"3"]}}})", 0},
      {R"({"data":{"result":[{"value":[1,"3"]}, 5]}})", 0},
      {R"({"data":{"result":[{"value":[1,"3"]}, {"value":"x"}]}})", 0},
      {R"([{"data":{"result":[{"value":[1,"3"]}]}}])", 0},
  };
  // A failed read and a real 0 look the same here; PromSampleRead below tells them apart.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(promSampleValue(c.body), c.value) << c.body;
}

// An answer without a sample reads as 0; a body that is no answer at all
// (the stage counts these for its warning) reads as absent.
TEST(PromSampleRead, NoAnswerIsAbsent) {
  // The last three bodies give no answer at all. The first has a NUL and more text after a valid
  // value. The second is two million unclosed brackets. The third nests 600 arrays inside an
  // otherwise valid answer, past the reader's nesting limit even though its sample is fine.
  const struct {
    std::string body;
    std::optional<double> value;
  } cases[] = {
      {R"({"data":{"result":[{"value":[1,"7"]}]}})", 7},
      {R"({"data":{"result":[]}})", 0},
      {R"({"data":{"result":[{"value":[1,"abc"]}]}})", 0},
      {"<html>502 Bad Gateway</html>", std::nullopt},
      {R"({"data":"oops"})", std::nullopt},
      {std::string(R"({"data":{"result":[{"value":[1,"7"]}]}})") + '\0' + "x", std::nullopt},
      {std::string(2'000'000, '['), std::nullopt},
      {R"({"data":{"result":[{"value":[1,"7"]}]},"x":)" + std::string(600, '[') +
           std::string(600, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // substr(0, 80) keeps the message short for the two-megabyte body.
    EXPECT_EQ(promSampleRead(c.body), c.value) << c.body.substr(0, 80);
    // Both readers must agree on every body, with absent read as 0.
    EXPECT_DOUBLE_EQ(promSampleValue(c.body), c.value.value_or(0)) << c.body.substr(0, 80);
  }
}

// Collects each count from 1 to total at which progressDue asks for a line, so one vector shows
// the whole schedule.
std::vector<size_t> progressLines(size_t total) {
  std::vector<size_t> at;
  for (size_t done = 1; done <= total; ++done)
    if (progressDue(done, total)) at.push_back(done);
  return at;
}

// A line is due at every multiple of 5 and at the last count, with no repeat when the last is
// itself a multiple. So 12 gives 5, 10, 12, while 10 gives 5, 10, and any total under 5 gives only
// the last.
TEST(ProgressDue, EveryFifthAndTheLast) {
  using V = std::vector<size_t>;
  EXPECT_EQ(progressLines(7), (V{5, 7}));
  EXPECT_EQ(progressLines(10), (V{5, 10}));
  EXPECT_EQ(progressLines(1), (V{1}));
  EXPECT_EQ(progressLines(4), (V{4}));
  EXPECT_EQ(progressLines(12), (V{5, 10, 12}));
}

}  // namespace
}  // namespace pelorin
