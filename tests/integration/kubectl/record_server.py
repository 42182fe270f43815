#!/usr/bin/env python3
"""A tiny Kubernetes API stand-in on 127.0.0.1 that records every request.

Usage: record_server.py RECORD_FILE
Prints the chosen port on its first output line. Each request is appended to
RECORD_FILE as one JSON line: {"method", "path", "query": [[key, value], ...]}.
Answers the discovery documents, one node, its stats summary, one pod list and
the pod itself; every exec request is refused after it has been recorded.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

RECORD = sys.argv[1]
LOCK = threading.Lock()
HEAP_DUMP_DIR = "/dumps/it's;$(id)"

POD = {
    "apiVersion": "v1", "kind": "Pod",
    "metadata": {"name": "app-0", "namespace": "shop", "uid": "u-1"},
    "spec": {"nodeName": "node-1", "containers": [{
        "name": "app", "image": "app:1",
        "command": ["java", "-Xmx1g", "-XX:HeapDumpPath=" + HEAP_DUMP_DIR + "/"],
        "resources": {"requests": {"cpu": "250m", "memory": "1Gi"}, "limits": {"memory": "2Gi"}}}]},
    "status": {"phase": "Running", "containerStatuses": [{
        "name": "app", "restartCount": 1, "ready": True,
        "state": {"running": {"startedAt": "2026-12-16T08:00:00Z"}}}]},
}

RESOURCES = {
    "/api": {"kind": "APIVersions", "versions": ["v1"],
             "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]},
    "/apis": {"kind": "APIGroupList", "apiVersion": "v1", "groups": []},
    "/api/v1": {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
        {"name": "nodes", "singularName": "node", "namespaced": False, "kind": "Node",
         "verbs": ["get", "list"], "shortNames": ["no"]},
        {"name": "nodes/proxy", "singularName": "", "namespaced": False, "kind": "NodeProxyOptions",
         "verbs": ["create", "get"]},
        {"name": "pods", "singularName": "pod", "namespaced": True, "kind": "Pod",
         "verbs": ["get", "list"], "shortNames": ["po"]},
        {"name": "pods/exec", "singularName": "", "namespaced": True, "kind": "PodExecOptions",
         "verbs": ["create", "get"]}]},
    "/api/v1/nodes": {"kind": "NodeList", "apiVersion": "v1", "metadata": {"resourceVersion": "1"},
                      "items": [{"apiVersion": "v1", "kind": "Node", "metadata": {"name": "node-1"},
                                 "status": {"capacity": {"cpu": "4", "memory": "8Gi"}}}]},
    "/api/v1/nodes/node-1/proxy/stats/summary": {
        "node": {"nodeName": "node-1", "fs": {"capacityBytes": 2147483648, "usedBytes": 536870912}}},
    "/api/v1/pods": {"kind": "PodList", "apiVersion": "v1", "metadata": {"resourceVersion": "1"},
                     "items": [POD]},
    "/api/v1/namespaces/shop/pods": {"kind": "PodList", "apiVersion": "v1",
                                     "metadata": {"resourceVersion": "1"}, "items": [POD]},
    "/api/v1/namespaces/shop/pods/app-0": POD,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        parts = urlsplit(self.path)
        entry = {"method": self.command, "path": parts.path,
                 "query": [list(kv) for kv in parse_qsl(parts.query, keep_blank_values=True)]}
        with LOCK, open(RECORD, "a") as f:
            f.write(json.dumps(entry) + "\n")
        return parts.path

    def reply(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer(self):
        path = self.record()
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if path in RESOURCES and self.command == "GET":
            return self.reply(200, RESOURCES[path])
        status = {"kind": "Status", "apiVersion": "v1", "status": "Failure",
                  "message": "refused by the recording server", "reason": "Forbidden", "code": 403}
        self.reply(403, status)

    do_GET = answer
    do_POST = answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
