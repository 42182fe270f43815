/*
 * Exercises the command-line layer: parseFlags sorts argument words into Help, Error or Run, along
 * with the parsed CliFlags or an error message; parseIntFlag reads integers in several bases;
 * usageText and programName build the help text from argv[0]. exitStatusOf maps Help to 0 and
 * Error to 2.
 */
#include "app/flags.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

using Outcome = FlagParse::Outcome;
using Args = std::vector<std::string>;

// Words are taken left to right, and the first help request or error ends parsing. So -h before
// -bogus gives Help, while -bogus before -h gives Error.
TEST(ParseFlags, HelpRequestsAndErrorRows) {
  struct Case {
    Args args;
    Outcome outcome;
    std::string message;
  };
  // A hundred nines are all valid digits, so the error is "out of range" rather than "parse
  // error".
  const std::string hundredDigits(100, '9');
  const Case cases[] = {
      {{"-h"}, Outcome::Help, ""},
      {{"-help"}, Outcome::Help, ""},
      {{"--h"}, Outcome::Help, ""},
      {{"--help"}, Outcome::Help, ""},
      {{"-v", "-h"}, Outcome::Help, ""},
      {{"-h", "-v"}, Outcome::Help, ""},
      {{"-h", "-bogus"}, Outcome::Help, ""},  // nothing after the stop is looked at
      {{"-h=x"}, Outcome::Help, ""},
      {{"-x"}, Outcome::Error, "flag provided but not defined: -x"},
      {{"--bogus=1"}, Outcome::Error, "flag provided but not defined: -bogus"},
      {{"-bogus", "-h"}, Outcome::Error, "flag provided but not defined: -bogus"},
      {{"-V"}, Outcome::Error, "flag provided but not defined: -V"},
      {{"-n"}, Outcome::Error, "flag needs an argument: -n"},
      {{"-c", "a.yaml", "--t"}, Outcome::Error, "flag needs an argument: -t"},
      {{"-t", "abc"}, Outcome::Error, "invalid value \"abc\" for flag -t: parse error"},
      {{"-t="}, Outcome::Error, "invalid value \"\" for flag -t: parse error"},
      {{"-t", "1.5"}, Outcome::Error, "invalid value \"1.5\" for flag -t: parse error"},
      {{"-t", "a\"b\n"}, Outcome::Error, "invalid value \"a\\\"b\\n\" for flag -t: parse error"},
      {{"-t", "9223372036854775808"},
       Outcome::Error,
       "invalid value \"9223372036854775808\" for flag -t: value out of range"},
      {{"-t", hundredDigits},
       Outcome::Error,
       "invalid value \"" + hundredDigits + "\" for flag -t: value out of range"},
      {{"-v=maybe"}, Outcome::Error, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-v="}, Outcome::Error, "invalid boolean value \"\" for -v: parse error"},
      {{"---x"}, Outcome::Error, "bad flag syntax: ---x"},
      {{"-=x"}, Outcome::Error, "bad flag syntax: -=x"},
      {{"--=x"}, Outcome::Error, "bad flag syntax: --=x"},
      {{"-n", "ok", "---"}, Outcome::Error, "bad flag syntax: ---"},
      {{"--fail-on"}, Outcome::Error, "flag needs an argument: -fail-on"},
      {{"--fail-on", "error"},
       Outcome::Error,
       "invalid value \"error\" for flag -fail-on: must be warning or danger"},
      {{"--fail-on=Danger"},
       Outcome::Error,
       "invalid value \"Danger\" for flag -fail-on: must be warning or danger"},
      {{"-fail-on="},
       Outcome::Error,
       "invalid value \"\" for flag -fail-on: must be warning or danger"},
      {{"--context"}, Outcome::Error, "flag needs an argument: -context"},
      {{"--kube-config", "x"}, Outcome::Error, "flag provided but not defined: -kube-config"},
  };
  for (const auto& c : cases) {
    FlagParse r = parseFlags(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << testing::PrintToString(c.args);
    EXPECT_EQ(r.message, c.message) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(exitStatusOf(Outcome::Help), 0);
  EXPECT_EQ(exitStatusOf(Outcome::Error), 2);
}

// Flags end at the first word that is not a flag, or at "--" or a lone "-". A flag that needs a
// value takes the next word even if that word starts with '-'. A later occurrence replaces an
// earlier one.
TEST(ParseFlags, ValuesAndTheEndOfTheFlags) {
  struct Case {
    Args args;
    CliFlags want;
  };
  // Builds a CliFlags from the defaults with a single change applied, so each case lists only the
  // fields it expects to differ.
  auto with = [](auto change) {
    CliFlags f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {{}, CliFlags{}},
      {{"-n", "-p"}, with([](CliFlags& f) { f.ns = "-p"; })},
      {{"-n=prod"}, with([](CliFlags& f) { f.ns = "prod"; })},
      {{"--n=a=b"}, with([](CliFlags& f) { f.ns = "a=b"; })},
      {{"-n="}, CliFlags{}},
      {{"-n", "prod", "extra", "-u", "x"}, with([](CliFlags& f) { f.ns = "prod"; })},
      {{"--", "-n", "x"}, CliFlags{}},
      {{"-", "-n", "x"}, CliFlags{}},
      {{"-n", "a", "--", "-bogus"}, with([](CliFlags& f) { f.ns = "a"; })},
      {{"-n", "a", "-n", "b"}, with([](CliFlags& f) { f.ns = "b"; })},
      {{"-p", "a,b"}, with([](CliFlags& f) { f.pod = "a,b"; })},
      {{"-c", "x.yaml", "-u", "http://h:9090", "-d", "/tmp/o"},
       with([](CliFlags& f) { f.conf = "x.yaml", f.prom = "http://h:9090", f.dir = "/tmp/o"; })},
      {{"-m", "deep", "-t", "8"}, with([](CliFlags& f) { f.mode = "deep", f.threads = 8; })},
      {{"-v"}, with([](CliFlags& f) { f.showVersion = true; })},
      {{"--v", "extra", "-bogus"}, with([](CliFlags& f) { f.showVersion = true; })},
      {{"-v", "-v=false"}, CliFlags{}},
      {{"-v=F"}, CliFlags{}},
      {{"-v=0"}, CliFlags{}},
      {{"-v=TRUE"}, with([](CliFlags& f) { f.showVersion = true; })},
      {{"-v=t"}, with([](CliFlags& f) { f.showVersion = true; })},
      {{"--fail-on", "danger"}, with([](CliFlags& f) { f.failOn = "danger"; })},
      {{"-fail-on=warning", "-n", "x"},
       with([](CliFlags& f) { f.failOn = "warning", f.ns = "x"; })},
      {{"--fail-on", "warning", "--fail-on", "danger"},
       with([](CliFlags& f) { f.failOn = "danger"; })},
      // kubectl's own flags, as a plugin receives them after its name.
      {{"--context", "prod", "-n", "shop"},
       with([](CliFlags& f) { f.context = "prod", f.ns = "shop"; })},
      {{"--context=prod east"}, with([](CliFlags& f) { f.context = "prod east"; })},
      {{"--kubeconfig", "/etc/k/a b.yaml", "--context", "x"},
       with([](CliFlags& f) { f.kubeconfig = "/etc/k/a b.yaml", f.context = "x"; })},
      {{"-kubeconfig=/k", "-context", "-n"},
       with([](CliFlags& f) { f.kubeconfig = "/k", f.context = "-n"; })},
      // A switch of its own: it sets no other.
      {{"--kubectl-per-call", "-n", "shop"},
       with([](CliFlags& f) { f.kubectlPerCall = true, f.ns = "shop"; })},
      {{"--kubectl-per-call=false", "-v"}, with([](CliFlags& f) { f.showVersion = true; })},
      {{"-v", "-kubectl-per-call=1"},
       with([](CliFlags& f) { f.showVersion = true, f.kubectlPerCall = true; })},
  };
  // Every field is compared one by one, so a stray change to any flag fails the case it came from.
  for (const auto& c : cases) {
    FlagParse r = parseFlags(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_EQ(r.outcome, Outcome::Run) << r.message;
    EXPECT_EQ(r.flags.conf, c.want.conf);
    EXPECT_EQ(r.flags.ns, c.want.ns);
    EXPECT_EQ(r.flags.pod, c.want.pod);
    EXPECT_EQ(r.flags.prom, c.want.prom);
    EXPECT_EQ(r.flags.dir, c.want.dir);
    EXPECT_EQ(r.flags.threads, c.want.threads);
    EXPECT_EQ(r.flags.mode, c.want.mode);
    EXPECT_EQ(r.flags.showVersion, c.want.showVersion);
    EXPECT_EQ(r.flags.failOn, c.want.failOn);
    EXPECT_EQ(r.flags.context, c.want.context);
    EXPECT_EQ(r.flags.kubeconfig, c.want.kubeconfig);
    EXPECT_EQ(r.flags.kubectlPerCall, c.want.kubectlPerCall);
  }
}

// An empty return means success. A leading 0 selects octal, 0x hex, 0o octal and 0b binary.
// Underscores may sit only between digits or right after a prefix. One sign is allowed, and
// surrounding spaces are not.
TEST(ParseIntFlag, BasePrefixesUnderscoresAndRange) {
  struct Case {
    std::string text;
    std::string err;
    int64_t value;
  };
  const Case cases[] = {
      {"8", "", 8},
      {"+5", "", 5},
      {"-3", "", -3},
      {"0", "", 0},
      {"0x1F", "", 31},
      {"0X1f", "", 31},
      {"0o17", "", 15},
      {"017", "", 15},
      {"0b101", "", 5},
      {"-0b101", "", -5},
      {"1_000", "", 1000},
      {"0x_1F", "", 31},
      {"0_17", "", 15},
      {"9223372036854775807", "", INT64_MAX},
      {"-9223372036854775808", "", INT64_MIN},
      {"0x7fffffffffffffff", "", INT64_MAX},
      {"9223372036854775808", "value out of range", 0},
      {"-9223372036854775809", "value out of range", 0},
      {"0x10000000000000000", "value out of range", 0},
      {"18446744073709551616", "value out of range", 0},
      {"", "parse error", 0},
      {"-", "parse error", 0},
      {"abc", "parse error", 0},
      {"08", "parse error", 0},
      {"0b2", "parse error", 0},
      {"0x", "parse error", 0},
      {"0xg", "parse error", 0},
      {"_1", "parse error", 0},
      {"1_", "parse error", 0},
      {"1__0", "parse error", 0},
      {" 1", "parse error", 0},
      {"1e3", "parse error", 0},
      {"--1", "parse error", 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(parseIntFlag(c.text, v), c.err) << c.text;
    if (c.err.empty()) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Usage, TextByteForByteAndProgramName) {
  // Binary mode keeps the file's bytes unchanged, so the comparison really is byte for byte.
  std::ifstream in(PELORIN_SOURCE_DIR "/tests/unit/app/testdata/usage_pelorin.txt",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(usageText("pelorin"), want.str());

  // programName keeps the last path element and drops a trailing slash. An empty argv0 gives "."
  // and "/" stays "/".
  struct Case {
    std::string argv0, name;
  } cases[] = {
      {"./bin/tool", "tool"},
      {"pelorin", "pelorin"},
      {"/usr/local/bin/pelorin", "pelorin"},
      {"dir/", "dir"},
      {"", "."},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(programName(c.argv0), c.name) << c.argv0;
  // The usage text's examples use "./" plus the program name, and no fixed "pelorin -n" is left in
  // them.
  std::string tool = usageText("tool");
  EXPECT_NE(tool.find("  ./tool [-d <输出目录>]"), std::string::npos);
  EXPECT_NE(tool.find("  ./tool -n default -p user\n"), std::string::npos);
  EXPECT_EQ(tool.find("pelorin -n"), std::string::npos);
}

// The fixed seed makes the 3000 random argument lists the same on every run. The alphabet includes
// a control byte and 0xff. The invariant checked is that a message appears only with Error and
// always with it.
TEST(ParseFlags, ArbitraryWordsNeverCrash) {
  std::mt19937 rng(7);
  const std::string alphabet = "-=ntvhpx0_9 \x01\xff";
  for (int round = 0; round < 3000; ++round) {
    Args args(rng() % 5);
    for (auto& a : args) {
      a.resize(rng() % 8);
      for (auto& ch : a) ch = alphabet[rng() % alphabet.size()];
    }
    FlagParse r = parseFlags(args);
    EXPECT_EQ(r.outcome == Outcome::Error, !r.message.empty());
  }
}

}  // namespace
}  // namespace pelorin
