#include "util/secrets.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace pelorin {
namespace {

// The forms a secret takes on a command line, in an option text, a log line
// or an event message, and what is left of each.
TEST(MaskSecrets, HidesEveryFormOfSecret) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      // Key words anywhere in the name, any case, "." "_" "-" separated.
      {"-Xmx1g -Djavax.net.ssl.keyStorePassword=hunter2 -Dapp.name=x",
       "-Xmx1g -Djavax.net.ssl.keyStorePassword=****** -Dapp.name=x"},
      {"-Ddb.pass=p1 -Dx.PWD=p2 -Dclient_secret=p3 --db.Token=p4",
       "-Ddb.pass=****** -Dx.PWD=****** -Dclient_secret=****** --db.Token=******"},
      {"-Dapi.key=k1 -Daccess_key=k2 -Daws.accessKey=k3 --api-key=k4 -Dapikey=k5",
       "-Dapi.key=****** -Daccess_key=****** -Daws.accessKey=****** --api-key=****** -Dapikey=******"},
      {"-Dgit.credentials=c -Dauth.header=h -Dprivate-key-file=f -Dsession.cookie=c",
       "-Dgit.credentials=****** -Dauth.header=****** -Dprivate-key-file=****** -Dsession.cookie=******"},
      {"password=plain db_password=x", "password=****** db_password=******"},
      // A value in quotes runs to its closing quote.
      {"-Dspring.datasource.PASSWORD='a b' -Xms1g", "-Dspring.datasource.PASSWORD='******' -Xms1g"},
      {"-Dpassword=\"my secret\" -Xmx1g", "-Dpassword=\"******\" -Xmx1g"},
      {"-Dpassword=\"a b\"c d", "-Dpassword=\"******\"****** d"},
      // The value in the next word after a secret flag.
      {"--password X1 --port 8080", "--password ****** --port 8080"},
      {"-Dtoken t1 -jar app.jar", "-Dtoken ****** -jar app.jar"},
      {"--password --verbose", "--password --verbose"},
      // user:password@ in any URL.
      {"jdbc:postgresql://u:PW@db:5432/app", "jdbc:postgresql://u:******@db:5432/app"},
      {"-Ddb.url=mysql://root:PW2@h/x", "-Ddb.url=mysql://root:******@h/x"},
      {"https://ghp_TOKEN@github.com/a.git", "https://******@github.com/a.git"},
      // password= and token= pairs inside a value's query string.
      {"-Dspring.datasource.url=jdbc:mysql://h/db?user=a&password=X&ssl=true",
       "-Dspring.datasource.url=jdbc:mysql://h/db?user=a&password=******&ssl=true"},
      {"jdbc:sqlserver://h;user=a;password=X2;db=y",
       "jdbc:sqlserver://h;user=a;password=******;db=y"},
      {"GET /cb?code=1&access_token=AT&x=2", "GET /cb?code=1&access_token=******&x=2"},
      // Authorization and Bearer values.
      {"Authorization: Bearer eyJhbG.x.y rest", "Authorization: Bearer ****** rest"},
      {"authorization: Basic dXNlcjpwdw== ok", "authorization: Basic ****** ok"},
      {"Authorization: abc123 ok", "Authorization: ****** ok"},
      {"-Dauth.header=Bearer tok2 -Xmx1g", "-Dauth.header=****** ****** -Xmx1g"},
      {"curl -H \"Authorization: Bearer tok3\"", "curl -H \"Authorization: Bearer ******\""},
      // Nothing else changes.
      {"-XX:HeapDumpPath=/dumps/pwd -Djavax.net.ssl.keyStore=/ks.jks",
       "-XX:HeapDumpPath=/dumps/pwd -Djavax.net.ssl.keyStore=/ks.jks"},
      {"\"main\" #1 prio=5 os_prio=0 tid=0x7f nid=0x1a",
       "\"main\" #1 prio=5 os_prio=0 tid=0x7f nid=0x1a"},
      {"   - locked <0x1> (a java.lang.Object)", "   - locked <0x1> (a java.lang.Object)"},
      {"1: 10 160 java.util.HashMap$KeySet (java.base@17.0.2)",
       "1: 10 160 java.util.HashMap$KeySet (java.base@17.0.2)"},
      {"-Dpassword=", "-Dpassword=******"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.in), c.want) << c.in;
}

TEST(MaskArgv, MasksEachElementBeforeTheyAreJoined) {
  const struct {
    std::vector<std::string> argv;
    const char* joined;
  } cases[] = {
      {{"java", "-Dpassword=my secret", "-jar", "app.jar"}, "java -Dpassword=****** -jar app.jar"},
      {{"java", "--password", "two words", "--x"}, "java --password ****** --x"},
      {{"app", "--token", "--verbose"}, "app --token --verbose"},
      {{"app", "-Dauth.header=Bearer abc def"}, "app -Dauth.header=******"},
      {{"curl", "-H", "Authorization: Bearer", "tok", "x"},
       "curl -H Authorization: Bearer ****** x"},
      {{"app", "Bearer", "t"}, "app Bearer ******"},
      {{"app", "--url=jdbc:postgresql://u:PW@h/db"}, "app --url=jdbc:postgresql://u:******@h/db"},
      {{"app", "opt=a b password=c d"}, "app opt=a b password=****** d"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinStrings(maskArgv(c.argv), " "), c.joined) << c.joined;
}

TEST(IsSecretName, KeyWordsAndKeyAtTheEnd) {
  for (const char* yes : {"password", "DB_PASSWD", "x.pwd", "clientSecret", "api.key", "apiKey",
                          "access-key", "AUTH", "oauth.client", "privateKeyFile", "refresh_token"})
    EXPECT_TRUE(isSecretName(yes)) << yes;
  for (const char* no : {"keyStore", "key.store.type", "name", "Xmx", "HeapDumpPath", "prio", ""})
    EXPECT_FALSE(isSecretName(no)) << no;
}

// The quick test may say "maybe" for a text that needs no masking, never
// "no" for one that does; "no" for the lines that fill a dump or histogram.
TEST(MayHoldSecret, AgreesWithTheMasking) {
  const char* texts[] = {
      "-Dapp.password=x",
      "  \"'-Dtoken=x'",
      "a '-Dsecret=\"b c\"' d",
      "-Dpassword='x'-Dtoken=y",
      "-Xmx1g -Dapp.name=x",
      "x=-Dpassword=1",
      "a\"-Dpassword=1",
      "java.lang.Thread.State: RUNNABLE",
      "-Dflag",
      "-a=b=c",
      "a=b=-c=d",
      "x==== '-Dtoken=1'",
      "abc=def=ghi -k=v",
      "",
      "--password\nX",
      "Bearer",
      "Bearer x",
      "u://a:b@c",
      "u://a@",
      "x?token=",
      "Authorization:\nBasic\nz",
      "\"pool-1-thread-2\" #23 prio=5 os_prio=0 cpu=1.2ms elapsed=3s tid=0x7f nid=0x1a waiting",
      "   1:   10   160  java.util.HashMap$KeySet (java.base@17.0.2)",
  };
  for (const char* t : texts) {
    std::string masked = maskSecrets(t);
    EXPECT_EQ(mayHoldSecret(t), masked != t) << t;
    // A text said to be free of secrets is free of them line by line too.
    if (!mayHoldSecret(t)) {
      for (std::string_view line : splitOn(t, "\n")) EXPECT_FALSE(mayHoldSecret(line)) << t;
    }
  }
}

}  // namespace
}  // namespace pelorin
