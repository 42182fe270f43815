#!/usr/bin/env python3
"""End to end as a kubectl plugin: `kubectl pelorin --context sim -n shop`
through the plugin link, with a kubeconfig (~/.kube/config, no KUBECONFIG)
of two contexts whose current one points where nothing listens. Every call
must reach the named context; the log and the report name it. Every request
the run made to the simulated API server must be granted by the ClusterRole
of deploy/rbac.yaml, and every permission of that role must be used (the
role cannot drift from the code); the namespaced Role of
deploy/rbac-namespaced.yaml holds the same rules for what lives in a
namespace.
"""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import rbac_match  # noqa: E402
import kubesim  # noqa: E402  (on the path through harness)

PODS = {"order-service-7d9f8c", "report-batch-8e7f30", "search-indexer-0", "nginx-gateway-58d2aa"}
SHOP_PODS = {"order-service-7d9f8c", "report-batch-8e7f30", "search-indexer-0"}

RUN = None
CLUSTER = None
WORKDIR = None
ROLE = None
NS_ROLE = None


def plugin_launch(run):
    """kubectl pelorin --context sim -n shop, found by kubectl as a plugin on
    PATH, with the two-context kubeconfig as the user's default one."""
    bindir = os.path.join(run.home, "bin")
    os.makedirs(bindir, exist_ok=True)
    os.symlink(harness.binary(), os.path.join(bindir, "kubectl-pelorin"))
    kube = os.path.join(run.home, ".kube")
    os.makedirs(kube, exist_ok=True)
    with open(os.path.join(kube, "config"), "w") as f:
        f.write(kubesim.kubeconfig_text(run.cluster.port, current="elsewhere"))
    argv = ["kubectl", "pelorin", "--context", "sim", "-n", "shop", "-c", "config.yaml",
            "-d", run.rundir]
    return argv, {"KUBECONFIG": None, "PATH": bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}


def load_rules(name, kind):
    import yaml
    with open(os.path.join(harness.REPO, "deploy", name)) as f:
        docs = [d for d in yaml.safe_load_all(f) if d]
    return [d for d in docs if d["kind"] == kind][0]["rules"]


def setUpModule():
    global RUN, CLUSTER, WORKDIR, ROLE, NS_ROLE
    ROLE = rbac_match.grants(load_rules("rbac.yaml", "ClusterRole"))
    NS_ROLE = rbac_match.grants(load_rules("rbac-namespaced.yaml", "Role"))
    done = harness.run_demo_pods(lambda name: name in PODS, "pelorin-e2e-kubetarget.",
                                 launch=plugin_launch)
    WORKDIR, CLUSTER, RUN = done.workdir, done.cluster, done.run


def _has_yaml():
    try:
        import yaml  # noqa: F401
        return True
    except ImportError:
        return False


def tearDownModule():
    if WORKDIR and os.environ.get("PELORIN_E2E_KEEP") != "1":
        shutil.rmtree(WORKDIR, ignore_errors=True)


def pods_of_report():
    out = {}
    for node in RUN.metrics()["nodes"].values():
        out.update(node["pods"] or {})
    return out


class NamedContext(unittest.TestCase):

    def test_run_completes(self):
        self.assertFalse(RUN.timed_out, RUN.describe())
        self.assertEqual(RUN.returncode, 0, RUN.describe())
        self.assertEqual(harness.commands_past_their_limit(RUN.log), [])

    def test_log_and_report_name_the_context(self):
        self.assertIn("kubectl 上下文: sim\n", RUN.log)
        report = RUN.metrics()
        self.assertEqual(report["kube_context"], "sim")
        self.assertEqual(report["missing_permissions"], [])
        self.assertIn("权限预检通过", RUN.log)

    def test_every_call_reached_the_named_context(self):
        # The current context points nowhere: a call without --context would
        # have left its part of the report empty.
        pods = pods_of_report()
        self.assertEqual(set(pods), SHOP_PODS)
        nodes = RUN.metrics()["nodes"]
        self.assertGreater(nodes["node-a"]["cpu_capacity"], 0)      # get nodes
        self.assertGreater(nodes["node-a"]["disk_capacity_gb"], 0)  # node proxy
        self.assertTrue(nodes["node-a"]["cpu_series"])               # top nodes
        self.assertTrue(pods["order-service-7d9f8c"]["cpu_series"])  # top pods -n shop
        self.assertTrue(pods["order-service-7d9f8c"]["is_java"])     # exec
        self.assertTrue(pods["order-service-7d9f8c"]["jvm_diag"])
        self.assertTrue(pods["report-batch-8e7f30"]["events"])       # events
        self.assertNotIn("127.0.0.1:1", RUN.log)

    def test_pods_listed_in_the_target_namespace_only(self):
        lists = [r for r in CLUSTER.requests() if r["path"].endswith("/pods") and r["method"] == "GET"]
        self.assertTrue(lists)
        for r in lists:
            self.assertIn("/namespaces/shop/", r["path"], r)


class RoleMatchesTheRequests(unittest.TestCase):

    def test_every_request_is_granted_by_the_role(self):
        requests = CLUSTER.requests()
        self.assertGreater(len(requests), 20)
        self.assertEqual(rbac_match.outside(requests, ROLE), [])

    def test_every_permission_of_the_role_is_used(self):
        self.assertEqual(rbac_match.unused(CLUSTER.requests(), ROLE), [])

    def test_the_matcher_finds_a_request_outside_the_role(self):
        extra = {"method": "GET", "path": "/api/v1/namespaces/shop/secrets", "query": "",
                 "upgrade": ""}
        self.assertEqual(rbac_match.outside(CLUSTER.requests() + [extra], ROLE),
                         [("GET /api/v1/namespaces/shop/secrets?", ("list", "", "secrets"))])
        spdy = {"method": "POST", "path": "/api/v1/namespaces/shop/pods/p/attach", "query": "",
                "upgrade": "SPDY/3.1"}
        self.assertEqual(len(rbac_match.outside([spdy], ROLE)), 1)

    def test_the_matcher_finds_an_unused_permission(self):
        self.assertEqual(rbac_match.unused(CLUSTER.requests(), ROLE | {("watch", "", "pods")}),
                         [("watch", "", "pods")])

    def test_the_up_front_check_asks_about_role_permissions_only(self):
        reviews = [r["review"] for r in CLUSTER.requests() if r.get("kind") == "access-review"]
        self.assertEqual(len(reviews), 7)
        for a in reviews:
            sub = "/" + a["subresource"] if a.get("subresource") else ""
            self.assertIn((a["verb"], a.get("group", ""), a["resource"] + sub), ROLE, a)
            self.assertEqual(a.get("namespace", ""),
                             "shop" if a["resource"] in ("pods", "events") else "", a)

    def test_namespaced_role_holds_the_namespaced_rules(self):
        namespaced = {"pods", "pods/exec", "events"}
        want = {g for g in ROLE if g[2] in namespaced or (g[1], g[2]) == ("metrics.k8s.io", "pods")}
        self.assertEqual(NS_ROLE, want)


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    harness.need.need([] if _has_yaml() else ["python3-yaml"], os.path.basename(__file__))
    unittest.main(verbosity=2)
