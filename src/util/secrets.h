// The one policy for secrets in texts that come from the cluster: container
// command lines, option texts, tool output, node log lines and event messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// What replaces each hidden value.
inline constexpr std::string_view kSecretMask = "******";

/// True when an option or field name names a secret: it holds (in any case)
/// pass, pwd, secret, token, credential, auth, private or cookie, or its last
/// piece (after ".", "_", "-" or ":") ends with "key" (api.key, access_key,
/// apiKey).
bool isSecretName(std::string_view name);

/// Hides the secrets of a free text, word by word (words are cut at white
/// space); each hidden stretch becomes "******":
/// - the value of every NAME=VALUE whose name is a secret name: to the end of
///   the word when NAME starts the word ("-Ddb.pass=x", "password=x"), to the
///   next "&", ";", "," or "#" inside a value ("...?user=a&password=x&y=1");
///   a value in quotes runs to its closing quote, across white space;
/// - the word after a flag without "=" whose name is a secret name
///   ("--password x"), unless that word is itself a flag;
/// - the word after "Bearer", and after "Authorization" (or "Authorization:")
///   the word after its scheme (Basic, Bearer, Digest, Token) or the word
///   itself when none;
/// - the password of "scheme://user:password@host" (the user name when the
///   user part holds no ":").
std::string maskSecrets(std::string_view text);

/// One argv element masked: "NAME=VALUE" with a secret name keeps nothing of
/// its value, white space included ("-Dpassword=my secret"); any other
/// element is masked as maskSecrets masks a text.
std::string maskArg(std::string_view arg);

/// `argv` masked element by element (maskArg), and the element after a
/// secret flag without "=" ("--password", "x") or after "Bearer" hidden
/// whole: what a command line may show once its elements are joined.
std::vector<std::string> maskArgv(const std::vector<std::string>& argv);

/// False only when maskSecrets would give `text` back unchanged: the same
/// scan without the copy, stopping at the first secret. A text cut at line
/// feeds holds a secret in a line only when the whole text holds one, so a
/// whole block of tool output with none is passed over in one call.
bool mayHoldSecret(std::string_view text);

}  // namespace pelorin
