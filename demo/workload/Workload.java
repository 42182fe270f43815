import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.locks.LockSupport;

/**
 * A small JVM whose behaviour shows what Pelorin looks for. One mode per run:
 *
 *   deadlock  two threads that lock two monitors in opposite order (a Java-level deadlock)
 *   hot       one thread spinning in the same method for ever
 *   blocked   a pool of threads waiting for a monitor that one thread holds for ever
 *   leak      a heap that grows by about 2 MB of byte[] holders every second
 *   idle      a healthy JVM: a short start-up burst of short-lived garbage (a few young
 *             collections, after which the GC and metaspace counters hold real figures),
 *             then it sleeps; for the first 3 s it is a fresh JVM that has not collected yet
 *
 * Usage: java -cp DIR Workload MODE
 */
public final class Workload {
  private static final Object LOCK_A = new Object();
  private static final Object LOCK_B = new Object();
  private static final Object GATE = new Object();
  static final List<LeakHolder> RETAINED = new ArrayList<>();
  static volatile long sink;

  /** The class whose instances pile up in "leak" mode. */
  static final class LeakHolder {
    final byte[] payload = new byte[64 * 1024];
  }

  public static void main(String[] args) throws Exception {
    String mode = args.length > 0 ? args[0] : "idle";
    switch (mode) {
      case "deadlock": deadlock(); break;
      case "hot": hot(); break;
      case "blocked": blocked(); break;
      case "leak": leak(); break;
      case "idle": idle(); break;
      default:
        System.err.println("unknown mode: " + mode);
        System.exit(2);
    }
    while (true) Thread.sleep(60_000);
  }

  private static void idle() throws InterruptedException {
    Thread.sleep(3_000);
    for (int i = 0; i < 120; i++) {
      byte[] garbage = new byte[1024 * 1024];
      sink += garbage.length;
    }
  }

  private static void deadlock() throws InterruptedException {
    Thread first = new Thread(() -> lockBoth(LOCK_A, LOCK_B), "order-writer");
    Thread second = new Thread(() -> lockBoth(LOCK_B, LOCK_A), "stock-writer");
    first.start();
    second.start();
  }

  private static void lockBoth(Object outer, Object inner) {
    synchronized (outer) {
      LockSupport.parkNanos(200_000_000L);
      synchronized (inner) {
        sink++;
      }
    }
  }

  private static void hot() {
    Thread t = new Thread(Workload::spin, "price-calculator");
    t.setDaemon(true);
    t.start();
  }

  private static void spin() {
    long x = 1;
    while (true) {
      x = x * 6364136223846793005L + 1442695040888963407L;
      if (x == 42) sink = x;
    }
  }

  private static void blocked() throws InterruptedException {
    Thread holder = new Thread(() -> {
      synchronized (GATE) {
        while (true) LockSupport.parkNanos(1_000_000_000L);
      }
    }, "gate-holder");
    holder.setDaemon(true);
    holder.start();
    Thread.sleep(200);
    for (int i = 0; i < 3; i++) {
      Thread w = new Thread(() -> {
        synchronized (GATE) {
          sink++;
        }
      }, "pool-worker-" + i);
      w.setDaemon(true);
      w.start();
    }
  }

  private static void leak() {
    Thread t = new Thread(() -> {
      while (true) {
        synchronized (RETAINED) {
          for (int i = 0; i < 32; i++) RETAINED.add(new LeakHolder());
        }
        LockSupport.parkNanos(1_000_000_000L);
      }
    }, "cache-loader");
    t.setDaemon(true);
    t.start();
  }
}
