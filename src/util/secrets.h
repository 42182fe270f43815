// The one policy for secrets in JVM option texts.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// Hides secrets in JVM option texts: the value of every "-D" property or
/// option whose name holds password, passwd, pwd, secret, token, credential,
/// apikey, api-key, accesskey or private (any case) becomes "******".
std::string maskSecrets(std::string_view text);

}  // namespace pelorin
