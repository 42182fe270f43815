#!/usr/bin/env python3
"""The simulated API server's authorization and request log, through the
real kubectl: a permission switched off (--deny) is answered with the 403
Status a real API server sends, kubectl auth can-i gets "no" for it (its
SelfSubjectAccessReview arrives as protobuf) and "yes" for the rest, every
request is logged with the RBAC attributes it was authorized as, and the
kubeconfig's second context leads nowhere. No pod runs, so neither root nor
a JVM is needed.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
import kubesim  # noqa: E402

DENY = ["create pods/exec", "list pods.metrics.k8s.io", "get nodes/proxy"]

CLUSTER = None
WORKDIR = None


def setUpModule():
    global CLUSTER, WORKDIR
    WORKDIR = harness.make_workdir("pelorin-sim-auth.")
    # The demo's nodes and its pods that run nothing.
    scenario = harness.scenario_subset(
        os.path.join(harness.REPO, "demo", "scenario.json"),
        lambda name: name in ("report-batch-8e7f30", "search-indexer-0"), WORKDIR)
    CLUSTER = harness.SimCluster(scenario, WORKDIR, deny=DENY).__enter__()


def tearDownModule():
    if CLUSTER:
        CLUSTER.stop()
    if WORKDIR:
        shutil.rmtree(WORKDIR, ignore_errors=True)


def kubectl(*args):
    env = dict(os.environ, KUBECONFIG=CLUSTER.kubeconfig,
               KUBECACHEDIR=os.path.join(WORKDIR, "kube-cache"))
    return subprocess.run(["kubectl"] + list(args), env=env, capture_output=True, text=True,
                          timeout=60)


class Authorization(unittest.TestCase):

    def test_can_i_answers_from_the_deny_list(self):
        cases = [
            (["create", "pods", "--subresource", "exec", "-n", "shop"], "no"),
            (["list", "pods.metrics.k8s.io", "-A"], "no"),
            (["get", "nodes", "--subresource", "proxy", "-A"], "no"),
            (["list", "pods", "-n", "shop"], "yes"),
            (["list", "nodes.metrics.k8s.io", "-A"], "yes"),
            (["list", "events", "-n", "shop"], "yes"),
        ]
        for args, want in cases:
            out = kubectl("auth", "can-i", *args)
            self.assertEqual(out.stdout.split()[:1], [want], (args, out.stdout, out.stderr))
            self.assertEqual(out.returncode, 0 if want == "yes" else 1, args)

    def test_forbidden_requests_as_kubectl_shows_them(self):
        cases = [
            (["top", "pods", "-n", "shop"],
             'Error from server (Forbidden): pods is forbidden: User "sim" cannot list resource '
             '"pods" in API group "metrics.k8s.io" in the namespace "shop"'),
            (["get", "--raw", "/api/v1/nodes/node-a/proxy/stats/summary"],
             'Error from server (Forbidden): nodes "node-a" is forbidden: User "sim" cannot get '
             'resource "nodes/proxy" in API group "" at the cluster scope'),
            (["exec", "report-batch-8e7f30", "-n", "shop", "--", "true"],
             'Error from server (Forbidden): pods "report-batch-8e7f30" is forbidden: User "sim" '
             'cannot create resource "pods/exec" in API group "" in the namespace "shop"'),
        ]
        for args, want in cases:
            out = kubectl(*args)
            self.assertNotEqual(out.returncode, 0, args)
            self.assertIn(want, out.stderr, args)
        self.assertEqual(kubectl("top", "nodes").returncode, 0)

    def test_the_403_is_a_status_object(self):
        url = "http://127.0.0.1:%d/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods" % CLUSTER.port
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(url, timeout=10)
        self.assertEqual(e.exception.code, 403)
        status = json.loads(e.exception.read())
        self.assertEqual((status["kind"], status["status"], status["reason"], status["code"]),
                         ("Status", "Failure", "Forbidden", 403))
        self.assertEqual(status["details"], {"kind": "pods"})

    def test_requests_are_logged_with_their_attributes(self):
        kubectl("get", "pods", "-n", "shop", "-o", "json")
        logged = [r for r in CLUSTER.requests() if r["path"] == "/api/v1/namespaces/shop/pods"]
        self.assertTrue(logged)
        self.assertEqual(logged[-1]["authorized_as"],
                         [{"verb": "list", "group": "", "resource": "pods", "subresource": "",
                           "namespace": "shop", "name": ""}])
        reviews = [r["review"] for r in CLUSTER.requests() if r.get("kind") == "access-review"]
        self.assertIn({"namespace": "shop", "verb": "create", "group": "", "version": "",
                       "resource": "pods", "subresource": "exec", "name": ""}, reviews)

    def test_the_second_context_leads_nowhere(self):
        self.assertEqual(kubectl("--context", "sim", "get", "nodes").returncode, 0)
        out = kubectl("--context", "elsewhere", "get", "nodes")
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("127.0.0.1:1", out.stderr)


class Attributes(unittest.TestCase):

    def test_permissions_in_kubectls_words(self):
        self.assertEqual(kubesim.parse_permission("create pods/exec"), ("create", "", "pods", "exec"))
        self.assertEqual(kubesim.parse_permission("list pods.metrics.k8s.io"),
                         ("list", "metrics.k8s.io", "pods", ""))

    def test_websocket_exec_needs_get_and_create(self):
        attrs = kubesim.request_attributes(
            "GET", ["api", "v1", "namespaces", "shop", "pods", "p", "exec"], {}, "websocket")
        self.assertEqual([a["verb"] for a in attrs], ["get", "create"])
        attrs = kubesim.request_attributes(
            "POST", ["api", "v1", "namespaces", "shop", "pods", "p", "exec"], {}, "SPDY/3.1")
        self.assertEqual([a["verb"] for a in attrs], ["create"])
        self.assertEqual(kubesim.request_attributes("GET", ["apis"], {}, ""), [])


if __name__ == "__main__":
    harness.need.need_tools(os.path.basename(__file__), "kubectl")
    unittest.main(verbosity=2)
