"""A small RBAC matcher for the end-to-end tests: the attributes the API
server authorizes a recorded request as, and the rules of a Role or
ClusterRole of deploy/ that grant them."""

import urllib.parse

# Requests that need no rule of Pelorin's role: the discovery and version
# paths are open to every user (system:discovery, system:public-info-viewer),
# and every authenticated user may ask what it may do (system:basic-user
# grants create on selfsubjectaccessreviews), which kubectl auth can-i does.
GRANTED_TO_EVERY_USER = {("create", "authorization.k8s.io", "selfsubjectaccessreviews")}


def needed(request):
    """[(verb, group, "resource[/subresource]")] that `request` (a recorded
    {method, path, query, upgrade}) is authorized as; [] for a path that is
    no resource. A WebSocket exec is a GET that needs get and, on API
    servers that check create on WebSocket upgrades, create as well."""
    parts = [urllib.parse.unquote(p) for p in request["path"].split("/")[1:]]
    if parts[:2] == ["api", "v1"]:
        group, rest = "", parts[2:]
    elif len(parts) >= 3 and parts[0] == "apis":
        group, rest = parts[1], parts[3:]
    else:
        return []
    if not rest:
        return []
    if rest[0] == "namespaces" and len(rest) >= 3:
        rest = rest[2:]
    resource = rest[0] + ("/" + rest[2] if len(rest) > 2 else "")
    named = len(rest) > 1
    query = urllib.parse.parse_qs(request.get("query", ""))
    method = request["method"]
    if method == "POST":
        verbs = ["create"]
    elif method == "GET" and not named:
        verbs = ["watch" if query.get("watch", [""])[0] in ("1", "true") else "list"]
    elif method == "GET":
        verbs = ["get"]
        if resource.endswith("/exec") and request.get("upgrade", "").lower() == "websocket":
            verbs.append("create")
    else:
        verbs = [method.lower()]
    return [(v, group, resource) for v in verbs
            if (v, group, resource) not in GRANTED_TO_EVERY_USER]


def grants(rules):
    """The set of (verb, group, "resource[/subresource]") that `rules` (a
    Role's rules as YAML data) grant; "*" is not used by Pelorin's roles."""
    out = set()
    for rule in rules:
        for group in rule.get("apiGroups", []):
            for resource in rule.get("resources", []):
                for verb in rule.get("verbs", []):
                    out.add((verb, group, resource))
    return out


def outside(requests, granted):
    """The (request line, needed permission) pairs that `granted` does not cover."""
    out = []
    for r in requests:
        for need in needed(r):
            if need not in granted:
                out.append(("%s %s?%s" % (r["method"], r["path"], r.get("query", "")), need))
    return out


def unused(requests, granted):
    """The permissions of `granted` that no request of `requests` needs."""
    used = {need for r in requests for need in needed(r)}
    return sorted(granted - used)
