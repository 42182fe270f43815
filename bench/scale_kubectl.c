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
 *   exec POD -n NS [-c C] -- sh -c VISIT       a pod visit (podVisitScript): the
 *                                              sections its script asks for, as
 *                                              its shell prints them: io
 *                                              (DIR/io.txt); pids ("perf
 *                                              /tmp/hsperfdata_root/1" for Java
 *                                              pods, names starting "svc-"; other
 *                                              pods: the runtime's errors as the
 *                                              jcmd and jps listings, and the end);
 *                                              cpu0/cpu1 (empty); jstat
 *                                              (gcutil.txt, "-", gc.txt; leak:
 *                                              gcutil_K.txt, gc_K.txt); jcmd
 *                                              ("1:", the flags of
 *                                              DIR/jvm/vmflags/g1_xmx512m.txt,
 *                                              DIR/jvm/MODE/jstack_K.txt (K =
 *                                              call), histo.txt (leak:
 *                                              histo_K.txt))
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

/* Kinds of call; the order is shared with scale_bench.cc. K_ALL counts every
 * call; K_PROBE a pod's first visit (it finds the JVM), K_CAPTURE a later
 * visit with JDK commands, K_IO a visit for the resource reads alone. */
enum Kind {
  K_ALL,
  K_LIST,
  K_SUMMARY,
  K_EVIDENCE,
  K_TOP,
  K_PROBE,
  K_CAPTURE,
  K_IO,
  K_PATH,
  K_COUNT
};

static const char* data;
static long* counters; /* [kind*2] now, [kind*2+1] peak */

static void bump(int kind) {
  long now = __atomic_add_fetch(&counters[kind * 2], 1, __ATOMIC_SEQ_CST);
  long peak = __atomic_load_n(&counters[kind * 2 + 1], __ATOMIC_SEQ_CST);
  while (now > peak && !__atomic_compare_exchange_n(&counters[kind * 2 + 1], &peak, now, 0,
                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

static int recArgc;
static char** recArgv;

/* Appends the call to $SCALE_KUBECTL_RECORD (one write, so lines of
 * concurrent calls do not mix). */
static void record(int kind) {
  const char* path = getenv("SCALE_KUBECTL_RECORD");
  if (!path || !*path) return;
  size_t cap = 64;
  for (int i = 1; i < recArgc; ++i) cap += 4 * strlen(recArgv[i]) + 3;
  char* line = malloc(cap);
  if (!line) return;
  size_t n = (size_t)snprintf(line, cap, "%d\tkubectl", kind);
  for (int i = 1; i < recArgc; ++i) {
    line[n++] = ' ';
    line[n++] = '\'';
    for (const char* c = recArgv[i]; *c; ++c) {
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
    if (write(fd, line, n) != (ssize_t)n) { /* a lost line only shrinks the floor */
    }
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
  void* p = mmap(NULL, sizeof(long) * 2 * K_COUNT, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p != MAP_FAILED) counters = p;
}

static int finish(int kind, int status) {
  countDown(kind);
  return status;
}

/* Copies DIR/rel (or rel itself when it is absolute) to standard output;
 * 1 when the file is missing. */
static int serve(const char* rel) {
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
static int callNumber(const char* pod, const char* tool) {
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

static const char* const modes[] = {"hot", "deadlock", "blocked", "leak", "idle"};

/* "svc-<n>-..." names a Java pod; its mode follows from n. */
static const char* javaMode(const char* pod) {
  if (strncmp(pod, "svc-", 4) != 0) return NULL;
  return modes[atoi(pod + 4) / 50 % 5];
}

static void pause_ms(void) {
  const char* d = getenv("SCALE_KUBECTL_DELAY_MS");
  long ms = d ? atol(d) : 0;
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static void section(const char* marker, const char* name) { printf("\n%s %s\n", marker, name); }

/* Copies a served file into the sections written with stdio. */
static int serveHere(const char* rel) {
  fflush(stdout);
  return serve(rel);
}

/* The file of the K-th thread dump, histogram or GC output of the pod. */
static void captureFile(char* rel, size_t size, const char* pod, const char* mode,
                        const char* tool) {
  const char* large = getenv("SCALE_KUBECTL_CAPTURES");
  int leak = strcmp(mode, "leak") == 0;
  if (strcmp(tool, "jstack") == 0) {
    int k = callNumber(pod, "jstack");
    if (large) {
      snprintf(rel, size, "%s/jstack.txt", large);
      return;
    }
    if (leak) k = 1;
    if (k > 3) k = 3;
    snprintf(rel, size, "jvm/%s/jstack_%d.txt", mode, k);
    return;
  }
  int later = callNumber(pod, tool) > 1;
  if (large && strcmp(tool, "histo") == 0) {
    snprintf(rel, size, "%s/histo%d.txt", large, later ? 1 : 0);
  } else if (leak) {
    snprintf(rel, size, "jvm/leak/%s_%d.txt", tool, later ? 2 : 1);
  } else {
    snprintf(rel, size, "jvm/%s/%s.txt", mode, tool);
  }
}

/* One pod visit: the sections its script asks for, in the script's order. */
static int visit(const char* pod, const char* script) {
  char marker[64] = "";
  if (strncmp(script, "M=", 2) == 0)
    snprintf(marker, sizeof marker, "%.*s", (int)strcspn(script + 2, "\n"), script + 2);
  const char* mode = javaMode(pod);
  int findPid = strstr(script, "\ns pids; ") != NULL;
  const char* jcmd = strstr(script, "| t ");
  int kind = findPid ? K_PROBE : jcmd ? K_CAPTURE : K_IO;
  countUp(kind);
  pause_ms();
  char rel[512];
  if (strstr(script, "\ns io; ")) {
    section(marker, "io");
    serveHere("io.txt");
  }
  if (findPid) {
    section(marker, "pids");
    if (!mode) {
      const char* err =
          "OCI runtime exec failed: exec failed: unable to start container process: exec: "
          "\"%s\": executable file not found in $PATH: unknown\n";
      section(marker, "jcmd-list");
      printf(err, "jcmd");
      section(marker, "jps-list");
      printf(err, "jps");
      section(marker, "end");
      return finish(kind, 0);
    }
    printf("perf /tmp/hsperfdata_root/1\n");
    section(marker, "pid 1");
  }
  if (!mode) return finish(kind, 1);
  int tools = strstr(script, "\ns cpu0; ") != NULL;
  if (tools) section(marker, "cpu0");
  if (strstr(script, "s jstat; ")) {
    section(marker, "jstat");
    captureFile(rel, sizeof rel, pod, mode, "gcutil");
    serveHere(rel);
    printf("\n-\n");
    captureFile(rel, sizeof rel, pod, mode, "gc");
    serveHere(rel);
  }
  if (jcmd) {
    const char* line = strstr(script, "printf '");
    section(marker, "jcmd");
    printf("1:\n");
    if (line && strstr(line, "VM.flags")) {
      fflush(stdout);
      /* The flags line of the file, without its "1:" header. */
      char path[4096];
      snprintf(path, sizeof path, "%s/jvm/vmflags/g1_xmx512m.txt", data);
      FILE* f = fopen(path, "r");
      char buf[8192];
      if (f && fgets(buf, sizeof buf, f))
        while (fgets(buf, sizeof buf, f)) fputs(buf, stdout);
      if (f) fclose(f);
    }
    if (line && strstr(line, "Thread.print")) {
      captureFile(rel, sizeof rel, pod, mode, "jstack");
      serveHere(rel);
    }
    if (line && strstr(line, "GC.class_histogram")) {
      captureFile(rel, sizeof rel, pod, mode, "histo");
      serveHere(rel);
    }
  }
  if (tools) section(marker, "cpu1");
  section(marker, "end");
  fflush(stdout);
  return finish(kind, 0);
}

static int execCall(int argc, char** argv) {
  /* exec POD -n NS [-c CONTAINER] -- sh -c SCRIPT... */
  if (argc < 9 || strcmp(argv[3], "-n") != 0) return 2;
  const char* pod = argv[2];
  if (argc > 10 && strcmp(argv[5], "-c") == 0) {
    /* Drop "-c CONTAINER": every container of a pod answers alike here. */
    argv += 2;
    argc -= 2;
  }
  if (strcmp(argv[5], "--") != 0 || strcmp(argv[6], "sh") != 0 || strcmp(argv[7], "-c") != 0)
    return 2;
  const char* script = argv[8];
  if (strncmp(script, "test -e", 7) == 0) {
    countUp(K_PATH);
    pause_ms();
    return finish(K_PATH, 0);
  }
  if (strstr(script, "@@pelorin:")) return visit(pod, script);
  return 2;
}

static int rawCall(const char* path) {
  const char* prefix = "/api/v1/nodes/";
  size_t pl = strlen(prefix);
  if (strncmp(path, prefix, pl) != 0) return 1;
  const char* node = path + pl;
  const char* slash = strchr(node, '/');
  if (!slash) return 1;
  char rel[512];
  int kind = strcmp(slash, "/proxy/stats/summary") == 0 ? K_SUMMARY : K_EVIDENCE;
  snprintf(rel, sizeof rel, "%s/%.*s", kind == K_SUMMARY ? "summary" : "oslog", (int)(slash - node),
           node);
  countUp(kind);
  return finish(kind, serve(rel));
}

int main(int argc, char** argv) {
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
