#!/usr/bin/env python3
"""The end-to-end harness's two readings of a run's output: which commands the
run log reports as stopped at their time limit (they make the scenario run
once more), and whether the binary's console holds a sanitizer report (it
fails the test at once). Lines as the binary and the sanitizers write them."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402

LOG = """[2026-01-05 10:00:01] ▶ [4/6] 采样
[2026-01-05 10:00:02] ⚠️ [警告] 命令执行失败: kubectl exec 'web' -n 'shop' -- jcmd 2>&1 | err=exit status 1
[2026-01-05 10:00:08] ⚠️ [警告] 命令执行超时: kubectl exec 'price-engine-5c8b4d' -n 'shop' -- jps -l 2>&1 | timeout=5s
[2026-01-05 10:00:09] Pod [price-engine-5c8b4d] 未探测到有效 Java PID，标记为非 Java 进程。
[2026-01-05 10:00:15] ⚠️ [警告] 命令执行超时: kubectl get --raw '/api/v1/nodes/node-a/proxy/logs/messages' | timeout=10s
"""


class TimeLimits(unittest.TestCase):

    def test_commands_past_their_limit(self):
        self.assertEqual(harness.commands_past_their_limit(LOG), [
            "kubectl exec 'price-engine-5c8b4d' -n 'shop' -- jps -l 2>&1 | timeout=5s",
            "kubectl get --raw '/api/v1/nodes/node-a/proxy/logs/messages' | timeout=10s",
        ])
        # A failed command is no timeout, and neither is a clean log.
        self.assertEqual(harness.commands_past_their_limit(LOG.splitlines()[1]), [])
        self.assertEqual(harness.commands_past_their_limit(""), [])


class SanitizerReports(unittest.TestCase):

    def test_reports_found(self):
        cases = [
            b"==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020",
            b"==4711==ERROR: LeakSanitizer: detected memory leaks",
            b"src/analysis/jstack.cc:88:17: runtime error: signed integer overflow",
            b"WARNING: ThreadSanitizer: data race (pid=4711)",
            b"FATAL: ThreadSanitizer CHECK failed\n==4711==ERROR: ThreadSanitizer: SEGV",
        ]
        for line in cases:
            with self.subTest(line=line):
                console = b"[1/6] ...\n" + line + b"\n    #0 0x55 in main\n"
                report = harness.sanitizer_report(console)
                self.assertIsNotNone(report)
                self.assertTrue(report.startswith(line.split(b"\n")[-1].decode()), report)
                self.assertIn("#0 0x55 in main", report)

    def test_clean_console(self):
        # Texts of a clean run that come near the marks.
        console = ("🎉 诊断完成\nruntime error count: 0\nAddressSanitizer not used\n"
                   "jstack: java.lang.RuntimeException: error\n").encode()
        self.assertIsNone(harness.sanitizer_report(console))


if __name__ == "__main__":
    unittest.main(verbosity=2)
