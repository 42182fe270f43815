#include "util/kube_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorin {
namespace {

// What an API server accepts as a name, and what only a hostile one sends:
// above all a name that a command line would take for a flag.
TEST(KubeNames, SubdomainAndLabelRules) {
  const struct {
    std::string name;
    bool subdomain, label;
  } cases[] = {
      {"payment-7d9f", true, true},
      {"a", true, true},
      {"0", true, true},
      {"node-1.eu-west.internal", true, false},  // dots: a node name, not a label
      {std::string(63, 'a'), true, true},
      {std::string(64, 'a'), true, false},
      {std::string(253, 'a'), true, false},
      {std::string(254, 'a'), false, false},
      {"--server=https://127.0.0.1:9", false, false},
      {"-n", false, false},
      {"-evil-node", false, false},
      {"app-", false, false},
      {"Order-svc-1", false, false},  // upper case
      {"a..b", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"a.-b", false, false},
      {"a-.b", false, false},
      {"a_b", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"a;rm -rf /", false, false},
      {"x\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isKubeSubdomain(c.name), c.subdomain) << c.name;
    EXPECT_EQ(isKubeLabel(c.name), c.label) << c.name;
  }
}

}  // namespace
}  // namespace pelorin
