// The one policy for secrets in JVM option texts.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// Hides secrets in JVM option texts: the value of every "-D" property or
/// option whose name holds password, passwd, pwd, secret, token, credential,
/// apikey, api-key, accesskey or private (any case) becomes "******".
std::string maskSecrets(std::string_view text);

/// False only when maskSecrets would give `text` back unchanged because no
/// word of it that starts with "-" (after any quotes) has an "=": a quick test
/// for the many lines of tool output that carry "=" but no option, such as
/// every thread header of a dump ("prio=5 ... nid=0x1a").
bool mayHoldSecret(std::string_view text);

}  // namespace pelorin
