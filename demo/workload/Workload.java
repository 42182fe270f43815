import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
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
 *   netio     a loopback server: an idle NIO selector ("io-selector", in epoll_wait), a blocking
 *             acceptor ("http-acceptor"), a thread blocked in a socket read ("conn-reader"),
 *             10 connections kept open, 60 connections the peer closed and the server never
 *             closes (CLOSE_WAIT), and one thread spinning ("order-matcher"). Start it without
 *             -Djava.net.preferIPv4Stack: the sockets are then IPv6 (IPv4-mapped addresses)
 *   meta      3,000 generated classes (96 methods each, about 15 KB of metaspace per class)
 *             defined by one class loader that stays reachable; when the metaspace has a maximum
 *             (-XX:MaxMetaspaceSize), loading stops early once 92 % of it is in use, so that the
 *             JVM lives on; then a burst of garbage, whose young collections bring the metaspace
 *             counters that jstat reads up to date
 *   gcstorm   steady allocation against a live set that fills most of a small heap (run with
 *             -Xmx32m): the collector runs nearly all the time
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
      case "netio": netio(); break;
      case "meta": meta(); break;
      case "gcstorm": gcstorm(); break;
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

  static final List<Object> KEPT = new ArrayList<>();

  private static Thread daemon(Runnable body, String name) {
    Thread t = new Thread(body, name);
    t.setDaemon(true);
    t.start();
    return t;
  }

  private static void netio() throws Exception {
    InetAddress loopback = InetAddress.getByName("127.0.0.1");
    // Idle selector over a listening channel nobody connects to.
    Selector selector = Selector.open();
    ServerSocketChannel idleChannel = ServerSocketChannel.open();
    idleChannel.bind(new InetSocketAddress(loopback, 0));
    idleChannel.configureBlocking(false);
    idleChannel.register(selector, SelectionKey.OP_ACCEPT);
    KEPT.add(idleChannel);
    daemon(() -> {
      try {
        while (true) selector.select();
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
    }, "io-selector");

    // Blocking acceptor that keeps every accepted socket and never closes one.
    ServerSocket server = new ServerSocket(0, 200, loopback);
    KEPT.add(server);
    List<Socket> accepted = new ArrayList<>();
    daemon(() -> {
      try {
        while (true) {
          Socket s = server.accept();
          synchronized (accepted) {
            accepted.add(s);
            accepted.notifyAll();
          }
        }
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
    }, "http-acceptor");

    int port = server.getLocalPort();
    List<Socket> open = new ArrayList<>();
    for (int i = 0; i < 10; i++) open.add(new Socket(loopback, port));
    KEPT.add(open);
    waitAccepted(accepted, 10);
    Socket readFrom;
    synchronized (accepted) {
      readFrom = accepted.get(0);
    }
    daemon(() -> {
      try {
        InputStream in = readFrom.getInputStream();
        while (in.read() >= 0) sink++;
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
    }, "conn-reader");

    // The peers hang up; the server side stays in CLOSE_WAIT.
    List<Socket> closing = new ArrayList<>();
    for (int i = 0; i < 60; i++) closing.add(new Socket(loopback, port));
    waitAccepted(accepted, 70);
    for (Socket s : closing) s.close();

    daemon(Workload::spin, "order-matcher");
  }

  private static void waitAccepted(List<Socket> accepted, int count) throws InterruptedException {
    synchronized (accepted) {
      while (accepted.size() < count) accepted.wait();
    }
  }

  /** Defines the classes handed to it; kept reachable so they are never unloaded. */
  static final class GeneratedLoader extends ClassLoader {
    GeneratedLoader() {
      super(Workload.class.getClassLoader());
    }

    Class<?> define(String name, byte[] bytes) {
      return defineClass(name, bytes, 0, bytes.length);
    }
  }

  private static void meta() throws Exception {
    GeneratedLoader loader = new GeneratedLoader();
    KEPT.add(loader);
    MemoryPoolMXBean metaspace = null;
    for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
      if (pool.getName().equals("Metaspace")) metaspace = pool;
    }
    long max = metaspace == null ? -1 : metaspace.getUsage().getMax();
    for (int i = 0; i < 3_000; i++) {
      if (max > 0 && i % 10 == 0 && metaspace.getUsage().getUsed() >= max * 92 / 100) break;
      String name = "gen.Gen" + i;
      KEPT.add(loader.define(name, generatedClass(name.replace('.', '/'), 96)));
    }
    // The metaspace figures the tools read are refreshed by collections: a burst of
    // short-lived garbage makes a few young ones.
    for (int i = 0; i < 200; i++) {
      byte[] garbage = new byte[1024 * 1024];
      sink += garbage.length;
    }
  }

  /** A class file (Java 8 format) of a public class with `methods` static methods "int mK()". */
  static byte[] generatedClass(String internalName, int methods) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    DataOutputStream out = new DataOutputStream(bytes);
    out.writeInt(0xCAFEBABE);
    out.writeShort(0);
    out.writeShort(52);
    out.writeShort(7 + methods); // constant pool count: entries 1..6 plus one name per method
    out.writeByte(1);
    out.writeUTF(internalName); // #1
    out.writeByte(7);
    out.writeShort(1); // #2 this class
    out.writeByte(1);
    out.writeUTF("java/lang/Object"); // #3
    out.writeByte(7);
    out.writeShort(3); // #4 super class
    out.writeByte(1);
    out.writeUTF("()I"); // #5
    out.writeByte(1);
    out.writeUTF("Code"); // #6
    for (int m = 0; m < methods; m++) {
      out.writeByte(1);
      out.writeUTF("m" + m); // #7 + m
    }
    out.writeShort(0x0001); // ACC_PUBLIC
    out.writeShort(2);
    out.writeShort(4);
    out.writeShort(0); // interfaces
    out.writeShort(0); // fields
    out.writeShort(methods);
    for (int m = 0; m < methods; m++) {
      out.writeShort(0x0009); // public static
      out.writeShort(7 + m);
      out.writeShort(5);
      out.writeShort(1);
      out.writeShort(6);
      out.writeInt(16);
      out.writeShort(1); // max stack
      out.writeShort(0); // max locals
      out.writeInt(4);
      out.writeByte(0x11); // sipush m
      out.writeShort(m);
      out.writeByte(0xac); // ireturn
      out.writeShort(0); // exception table
      out.writeShort(0); // attributes
    }
    out.writeShort(0); // class attributes
    out.flush();
    return bytes.toByteArray();
  }

  private static void gcstorm() {
    daemon(() -> {
      // About 12 MB live in small arrays; every replaced entry is garbage that has
      // often been promoted already, so old-generation collections follow each other.
      Object[] live = new Object[150_000];
      for (int i = 0; i < live.length; i++) live[i] = new byte[64];
      long x = 1;
      while (true) {
        x = x * 6364136223846793005L + 1442695040888963407L;
        int slot = (int) ((x >>> 33) % live.length);
        live[slot] = new byte[64 + (int) ((x >>> 20) & 63)];
      }
    }, "batch-writer");
  }
}
