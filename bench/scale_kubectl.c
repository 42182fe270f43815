/*
 * Instant stand-in kubectl for the whole-run scale benchmark (scale_bench.sh).
 * It answers every command line the tool builds from files that
 * `scale_bench gen DIR` wrote, and starts nothing itself:
 *
 *   get nodes -o json                         DIR/nodes.json
 *   get pods -A -o json                       DIR/pods.json
 *   get --raw /api/v1/nodes/N/proxy/stats/summary   DIR/summary/N
 *   get --raw /api/v1/nodes/N/proxy/logs/messages   DIR/oslog/N
 *   get events -n NS --field-selector ... ...  DIR/events.txt
 *   top nodes --no-headers / top pods -A ...   DIR/top_nodes.txt, DIR/top_pods.txt
 *   exec POD -n NS [-c C] -- jcmd | jps -l     Java pods (names starting "svc-"):
 *                                              DIR/jvm/MODE/jcmd.txt, jps.txt;
 *                                              other pods: the runtime's error, 126
 *   exec POD -n NS -- sh -c "jcmd P VM.flags 2>&1"
 *                                              DIR/jvm/vmflags/g1_xmx512m.txt
 *   exec POD -n NS -- sh -c "jstack -l P 2>&1" DIR/jvm/MODE/jstack_K.txt (K = call)
 *   exec POD -n NS -- sh -c "jstat -gcutil ..." gcutil.txt (leak: gcutil_K.txt)
 *   exec POD -n NS -- sh -c "jstat -gc ..."     gc.txt (leak: gc_K.txt)
 *   exec POD -n NS -- sh -c "jmap -histo ..."   histo.txt (leak: histo_K.txt)
 *   exec POD -n NS -- sh -c 'cat /proc/net/tcp ...'  DIR/io.txt
 *   exec POD -n NS -- sh -c 'test -e "$1"' sh P       exit 0
 *
 * MODE is one of the captured JVM modes, chosen by the pod's number. The call
 * number K of a tool for a pod is kept in DIR/state/POD.TOOL (one byte per
 * call). DIR comes from $SCALE_KUBECTL_DATA.
 *
 * DIR/state/active holds one counter per kind of call (calls running now, and
 * the most that ever ran at once); the benchmark reads the peaks at the end.
 * $SCALE_KUBECTL_DELAY_MS, when set, makes every exec call last that long,
 * so that the pools fill up and their bounds show.
 *
 * $SCALE_KUBECTL_CAPTURES, when set, names a directory of large captures
 * (the jstack.txt, histo0.txt and histo1.txt of ../shared/perf/gen.py): every
 * Java pod's thread dump is then DIR2/jstack.txt, its first histogram
 * DIR2/histo0.txt and every later one DIR2/histo1.txt.
 *
 * $SCALE_KUBECTL_RECORD, when set, names a file to which every call appends
 * one line: its kind (the number of enum Kind), a tab, and its arguments as a
 * shell command line ("kubectl 'get' 'nodes' ..."). scale_bench.sh replays
 * these lines as the commands-alone floor.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Kinds of call; the order is shared with scale_bench.cc. K_ALL counts every call. */
enum Kind { K_ALL, K_LIST, K_SUMMARY, K_EVIDENCE, K_TOP, K_PROBE, K_CAPTURE, K_IO, K_PATH, K_COUNT };

static const char *data;
static long *counters; /* [kind*2] now, [kind*2+1] peak */

static void bump(int kind) {
  long now = __atomic_add_fetch(&counters[kind * 2], 1, __ATOMIC_SEQ_CST);
  long peak = __atomic_load_n(&counters[kind * 2 + 1], __ATOMIC_SEQ_CST);
  while (now > peak &&
         !__atomic_compare_exchange_n(&counters[kind * 2 + 1], &peak, now, 0, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
  }
}

static int recArgc;
static char **recArgv;

/* Appends the call to $SCALE_KUBECTL_RECORD (one write, so lines of
 * concurrent calls do not mix). */
static void record(int kind) {
  const char *path = getenv("SCALE_KUBECTL_RECORD");
  if (!path || !*path) return;
  size_t cap = 64;
  for (int i = 1; i < recArgc; ++i) cap += 4 * strlen(recArgv[i]) + 3;
  char *line = malloc(cap);
  if (!line) return;
  size_t n = (size_t)snprintf(line, cap, "%d\tkubectl", kind);
  for (int i = 1; i < recArgc; ++i) {
    line[n++] = ' ';
    line[n++] = '\'';
    for (const char *c = recArgv[i]; *c; ++c) {
      if (*c == '\'') {
        memcpy(line + n, "'\\''", 4);
        n += 4;
      } else {
        line[n++] = *c;
      }
    }
    line[n++] = '\'';
  }
  line[n++] = '\n';
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    if (write(fd, line, n) != (ssize_t)n) { /* a lost line only shrinks the floor */ }
    close(fd);
  }
  free(line);
}

static void countUp(int kind) {
  record(kind);
  if (!counters) return;
  bump(K_ALL);
  bump(kind);
}

static void countDown(int kind) {
  if (!counters) return;
  __atomic_sub_fetch(&counters[kind * 2], 1, __ATOMIC_SEQ_CST);
  __atomic_sub_fetch(&counters[K_ALL * 2], 1, __ATOMIC_SEQ_CST);
}

static void mapCounters(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/state/active", data);
  int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void *p = mmap(NULL, sizeof(long) * 2 * K_COUNT, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p != MAP_FAILED) counters = p;
}

static int finish(int kind, int status) {
  countDown(kind);
  return status;
}

/* Copies DIR/rel (or rel itself when it is absolute) to standard output;
 * 1 when the file is missing. */
static int serve(const char *rel) {
  char path[4096];
  if (rel[0] == '/')
    snprintf(path, sizeof path, "%s", rel);
  else
    snprintf(path, sizeof path, "%s/%s", data, rel);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  struct stat st;
  fstat(fd, &st);
  off_t off = 0;
  while (off < st.st_size) {
    ssize_t n = sendfile(1, fd, &off, (size_t)(st.st_size - off));
    if (n <= 0) break;
  }
  close(fd);
  return 0;
}

/* The how-many-th call of `tool` for `pod` this is (1, 2, ...). */
static int callNumber(const char *pod, const char *tool) {
  char path[4096];
  snprintf(path, sizeof path, "%s/state/%s.%s", data, pod, tool);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 1;
  if (write(fd, "x", 1) != 1) {
    close(fd);
    return 1;
  }
  struct stat st;
  fstat(fd, &st);
  close(fd);
  return (int)st.st_size;
}

static const char *const modes[] = {"hot", "deadlock", "blocked", "leak", "idle"};

/* "svc-<n>-..." names a Java pod; its mode follows from n. */
static const char *javaMode(const char *pod) {
  if (strncmp(pod, "svc-", 4) != 0) return NULL;
  return modes[atoi(pod + 4) / 50 % 5];
}

static void pause_ms(void) {
  const char *d = getenv("SCALE_KUBECTL_DELAY_MS");
  long ms = d ? atol(d) : 0;
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int execCall(int argc, char **argv) {
  /* exec POD -n NS [-c CONTAINER] -- CMD... */
  if (argc < 7 || strcmp(argv[3], "-n") != 0) return 2;
  const char *pod = argv[2];
  if (argc > 8 && strcmp(argv[5], "-c") == 0) {
    /* Drop "-c CONTAINER": every container of a pod answers alike here. */
    argv += 2;
    argc -= 2;
  }
  if (strcmp(argv[5], "--") != 0) return 2;
  const char *mode = javaMode(pod);
  char rel[512];
  int leak = mode && strcmp(mode, "leak") == 0;

  if (argc == 7 && strcmp(argv[6], "jcmd") == 0) {
    countUp(K_PROBE);
    pause_ms();
    if (!mode) {
      fputs("OCI runtime exec failed: exec failed: unable to start container process: exec: "
            "\"jcmd\": executable file not found in $PATH: unknown\n", stderr);
      return finish(K_PROBE, 126);
    }
    snprintf(rel, sizeof rel, "jvm/%s/jcmd.txt", mode);
    return finish(K_PROBE, serve(rel));
  }
  if (argc == 8 && strcmp(argv[6], "jps") == 0) {
    countUp(K_PROBE);
    pause_ms();
    if (!mode) {
      fputs("OCI runtime exec failed: exec failed: unable to start container process: exec: "
            "\"jps\": executable file not found in $PATH: unknown\n", stderr);
      return finish(K_PROBE, 126);
    }
    snprintf(rel, sizeof rel, "jvm/%s/jps.txt", mode);
    return finish(K_PROBE, serve(rel));
  }
  if (argc < 8 || strcmp(argv[6], "sh") != 0 || strcmp(argv[7], "-c") != 0) return 2;
  const char *script = argv[8];
  if (strncmp(script, "test -e", 7) == 0) {
    countUp(K_PATH);
    pause_ms();
    return finish(K_PATH, 0);
  }
  if (strncmp(script, "cat /proc/net/tcp", 17) == 0) {
    countUp(K_IO);
    pause_ms();
    return finish(K_IO, serve("io.txt"));
  }
  if (!mode) return 1;
  if (strncmp(script, "jcmd ", 5) == 0 && strstr(script, " VM.flags")) {
    /* Asked right after the PID probe, in the probe's pool. */
    countUp(K_PROBE);
    pause_ms();
    return finish(K_PROBE, serve("jvm/vmflags/g1_xmx512m.txt"));
  }
  countUp(K_CAPTURE);
  pause_ms();
  const char *large = getenv("SCALE_KUBECTL_CAPTURES");
  if (large && strncmp(script, "jstack -l ", 10) == 0) {
    snprintf(rel, sizeof rel, "%s/jstack.txt", large);
  } else if (large && strncmp(script, "jmap -histo ", 12) == 0) {
    snprintf(rel, sizeof rel, "%s/histo%d.txt", large, callNumber(pod, "histo") > 1 ? 1 : 0);
  } else if (strncmp(script, "jstack -l ", 10) == 0) {
    int k = callNumber(pod, "jstack");
    if (leak) k = 1;
    if (k > 3) k = 3;
    snprintf(rel, sizeof rel, "jvm/%s/jstack_%d.txt", mode, k);
  } else if (strncmp(script, "jstat -gcutil ", 14) == 0) {
    if (leak)
      snprintf(rel, sizeof rel, "jvm/leak/gcutil_%d.txt", callNumber(pod, "gcutil") > 1 ? 2 : 1);
    else
      snprintf(rel, sizeof rel, "jvm/%s/gcutil.txt", mode);
  } else if (strncmp(script, "jstat -gc ", 10) == 0) {
    if (leak)
      snprintf(rel, sizeof rel, "jvm/leak/gc_%d.txt", callNumber(pod, "gc") > 1 ? 2 : 1);
    else
      snprintf(rel, sizeof rel, "jvm/%s/gc.txt", mode);
  } else if (strncmp(script, "jmap -histo ", 12) == 0) {
    if (leak)
      snprintf(rel, sizeof rel, "jvm/leak/histo_%d.txt", callNumber(pod, "histo") > 1 ? 2 : 1);
    else
      snprintf(rel, sizeof rel, "jvm/%s/histo.txt", mode);
  } else {
    return finish(K_CAPTURE, 2);
  }
  return finish(K_CAPTURE, serve(rel));
}

static int rawCall(const char *path) {
  const char *prefix = "/api/v1/nodes/";
  size_t pl = strlen(prefix);
  if (strncmp(path, prefix, pl) != 0) return 1;
  const char *node = path + pl;
  const char *slash = strchr(node, '/');
  if (!slash) return 1;
  char rel[512];
  int kind = strcmp(slash, "/proxy/stats/summary") == 0 ? K_SUMMARY : K_EVIDENCE;
  snprintf(rel, sizeof rel, "%s/%.*s", kind == K_SUMMARY ? "summary" : "oslog",
           (int)(slash - node), node);
  countUp(kind);
  return finish(kind, serve(rel));
}

int main(int argc, char **argv) {
  data = getenv("SCALE_KUBECTL_DATA");
  if (!data || argc < 3) return 2;
  recArgc = argc;
  recArgv = argv;
  mapCounters();
  if (strcmp(argv[1], "get") == 0) {
    if (strcmp(argv[2], "nodes") == 0) {
      countUp(K_LIST);
      return finish(K_LIST, serve("nodes.json"));
    }
    if (strcmp(argv[2], "pods") == 0) {
      countUp(K_LIST);
      return finish(K_LIST, serve("pods.json"));
    }
    if (strcmp(argv[2], "--raw") == 0 && argc == 4) return rawCall(argv[3]);
    if (strcmp(argv[2], "events") == 0) {
      countUp(K_EVIDENCE);
      return finish(K_EVIDENCE, serve("events.txt"));
    }
    return 2;
  }
  if (strcmp(argv[1], "top") == 0) {
    countUp(K_TOP);
    return finish(K_TOP, serve(strcmp(argv[2], "nodes") == 0 ? "top_nodes.txt" : "top_pods.txt"));
  }
  if (strcmp(argv[1], "exec") == 0) return execCall(argc, argv);
  fprintf(stderr, "scale kubectl: unexpected call\n");
  return 2;
}
