/*
 * Memory of the kubectl side for proxy_bench.sh: every ~50 ms, the sum of
 * VmRSS of all processes whose name begins with "kubectl" and that descend
 * from ROOT_PID (other sessions' kubectl on a shared machine are left out).
 * When ROOT_PID is gone it writes to OUT_FILE: the largest sum in KiB, the
 * most such processes alive at once, and the number of samples.
 *
 *   kubectl_rss ROOT_PID OUT_FILE
 */
#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_PROCS 65536

static int pids[MAX_PROCS], ppids[MAX_PROCS], named[MAX_PROCS];

/* The parent and whether the name begins with "kubectl"; 0 when gone. */
static int readStat(int pid, int* ppid, int* kubectl) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char *open = strchr(buf, '('), *close = strrchr(buf, ')');
  if (!open || !close || close[1] == 0) return 0;
  *kubectl = strncmp(open + 1, "kubectl", 7) == 0;
  /* ") S PPID ..." */
  return sscanf(close + 2, "%*c %d", ppid) == 1;
}

static long vmRssKiB(int pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kib = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
  fclose(f);
  return kib;
}

static int parentOf(int pid, int count) {
  for (int i = 0; i < count; ++i)
    if (pids[i] == pid) return ppids[i];
  return 0;
}

static int descends(int pid, int root, int count) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == root) return 1;
    pid = parentOf(pid, count);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ROOT_PID OUT_FILE\n", argv[0]);
    return 2;
  }
  int root = atoi(argv[1]);
  long peak = 0, samples = 0;
  int most = 0;
  struct timespec pause = {0, 50 * 1000 * 1000};
  while (kill(root, 0) == 0) {
    int count = 0;
    DIR* d = opendir("/proc");
    struct dirent* e;
    while (d && (e = readdir(d)) && count < MAX_PROCS) {
      if (!isdigit((unsigned char)e->d_name[0])) continue;
      int pid = atoi(e->d_name), ppid = 0, kubectl = 0;
      if (!readStat(pid, &ppid, &kubectl)) continue;
      pids[count] = pid, ppids[count] = ppid, named[count] = kubectl;
      ++count;
    }
    if (d) closedir(d);
    long sum = 0;
    int alive = 0;
    for (int i = 0; i < count; ++i)
      if (named[i] && descends(pids[i], root, count)) {
        sum += vmRssKiB(pids[i]);
        ++alive;
      }
    if (sum > peak) peak = sum;
    if (alive > most) most = alive;
    ++samples;
    nanosleep(&pause, NULL);
  }
  FILE* out = fopen(argv[2], "w");
  if (!out) return 1;
  fprintf(out, "%ld %d %ld\n", peak, most, samples);
  fclose(out);
  return 0;
}
