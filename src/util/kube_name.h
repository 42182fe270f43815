// The Kubernetes rules for object names. An API server refuses any other
// name, so a name that breaks them comes from a server that is not to be
// trusted, and is never put on a command line.
#pragma once

#include <string_view>

namespace pelorin {

/// A DNS-1123 subdomain, the rule for node and pod names: 1 to 253 bytes of
/// [a-z0-9.-] that start and end with [a-z0-9], each dot-separated part
/// non-empty and neither starting nor ending with "-".
bool isKubeSubdomain(std::string_view name);

/// A DNS-1123 label, the rule for namespace and container names: 1 to 63
/// bytes of [a-z0-9-] that start and end with [a-z0-9].
bool isKubeLabel(std::string_view name);

}  // namespace pelorin
