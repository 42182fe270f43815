/*
 * Counting kubectl for proxy_bench.sh: placed first on PATH, it appends one
 * line per start to $PROXY_BENCH_STARTS (the subcommand: "exec", "get
 * --raw", "get pods", "top nodes", "proxy", "auth", ...; one write, so
 * lines of concurrent starts do not mix) and then becomes the real kubectl
 * (REAL_KUBECTL, fixed when compiled) by execv: the same process, no shell,
 * a few microseconds of its own.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef REAL_KUBECTL
#error "compile with -DREAL_KUBECTL='\"/path/to/kubectl\"'"
#endif

/* argv index of the subcommand: past "--kubeconfig X", "--context X" and
 * other leading "--flag=value" words. */
static int subcommand(int argc, char** argv) {
  int i = 1;
  while (i < argc && strncmp(argv[i], "--", 2) == 0) i += strchr(argv[i], '=') ? 1 : 2;
  return i;
}

int main(int argc, char** argv) {
  const char* log = getenv("PROXY_BENCH_STARTS");
  if (log && *log) {
    int i = subcommand(argc, argv);
    const char* word = i < argc ? argv[i] : "-";
    int two = i + 1 < argc && (strcmp(word, "get") == 0 || strcmp(word, "top") == 0);
    char line[256];
    int n = snprintf(line, sizeof line, "%s%s%s\n", word, two ? " " : "", two ? argv[i + 1] : "");
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (n > 0 && write(fd, line, (size_t)n) != n) { /* a lost line undercounts by one */
      }
      close(fd);
    }
  }
  execv(REAL_KUBECTL, argv);
  perror("kubectl_count: " REAL_KUBECTL);
  return 127;
}
