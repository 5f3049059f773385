package kettleway.fakeserver;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The server's life: boot, the server thread that runs every command in arrival order, stop and
 * crash. As in the game, commands from the console and from RCON wait in one queue and run on the
 * server thread; commands that arrive while the server boots run once it is ready.
 */
final class Server {
    /** Every socket of the fake listens on loopback only. */
    static final InetAddress LOOPBACK = InetAddress.getLoopbackAddress();
    /**
     * After "stop", queued commands still run for a moment before the shutdown begins: long enough
     * for an RCON client's next request (the end marker after "stop") on a busy machine.
     */
    private static final long STOP_GRACE_NANOS = TimeUnit.MILLISECONDS.toNanos(250);

    final Path dir;
    final Settings settings;
    final PlayerLists lists;
    /** Names of the players shown as online, in join order. */
    final List<String> online = new CopyOnWriteArrayList<>();
    final CommandSource console = new CommandSource.Console();

    private final long startNanos;
    private final LinkedBlockingQueue<Runnable> tasks = new LinkedBlockingQueue<>();
    private final CountDownLatch ready = new CountDownLatch(1);
    private long stopAt;  // server thread only; 0 until "stop"
    private List<byte[]> heldMemory = new ArrayList<>();

    Server(Path dir, Settings settings, long startNanos) {
        this.dir = dir;
        this.settings = settings;
        this.startNanos = startNanos;
        this.lists = new PlayerLists(dir, this);
    }

    /** Runs on the main thread, which is the server thread. Never returns: the process exits. */
    void run() throws IOException {
        Log.open(dir);
        try {
            boot();
            while (true) {
                Runnable task;
                if (stopAt == 0) {
                    task = tasks.take();
                } else {
                    long left = stopAt - System.nanoTime();
                    if (left <= 0) break;
                    task = tasks.poll(left, TimeUnit.NANOSECONDS);
                }
                if (task != null) task.run();
            }
            shutdown();
        } catch (Throwable t) {
            heldMemory = null;  // give an OutOfMemoryError room to be reported
            crash(t.toString());
        }
    }

    private void boot() throws Exception {
        startConsoleReader();
        Log.info("Starting minecraft server version " + settings.version);
        Log.info("Loading properties");
        Log.info("Default game type: SURVIVAL");
        Log.info("Generating keypair");
        Log.info("Starting Minecraft server on " + LOOPBACK.getHostAddress() + ":" + settings.serverPort);
        ServerSocket game;
        try {
            game = bind(settings.serverPort);
        } catch (IOException e) {
            Log.warn("**** FAILED TO BIND TO PORT!");
            Log.warn("The exception was: " + e);
            Log.warn("Perhaps a server is already running on that port?");
            crash("java.lang.IllegalStateException: Failed to initialize server");
            return;
        }
        Ping.start(this, game);
        online.addAll(settings.players);
        lists.load();
        startLoad();

        Log.info("Preparing level \"world\"");
        Path world = dir.resolve("world");
        Files.createDirectories(world);
        if (!Files.exists(world.resolve("level.dat"))) saveWorld();
        Path marker = world.resolve("marker.txt");
        if (Files.isRegularFile(marker)) {
            Log.info("World marker: " + Files.readString(marker, StandardCharsets.UTF_8).strip());
        }
        for (String command : settings.bootCommands) {
            Commands.execute(this, command, console);
        }
        if (settings.bootDelayMs > 0) Thread.sleep(settings.bootDelayMs);
        Log.info("Preparing start region for dimension minecraft:overworld");
        Log.info("Time elapsed: " + (System.nanoTime() - startNanos) / 1_000_000 + " ms");

        // The RCON socket is bound before the Done line so that a test that waits for Done never
        // races the listener; its log lines follow Done, as in the game.
        ServerSocket rcon = null;
        IOException rconError = null;
        boolean rconWanted = settings.rconEnabled && !settings.rconPassword.isEmpty();
        if (rconWanted) {
            try {
                rcon = bind(settings.rconPort);
            } catch (IOException e) {
                rconError = e;
            }
        }
        double seconds = (System.nanoTime() - startNanos) / 1e9;
        Log.info(String.format(Locale.ROOT, "Done (%.3fs)! For help, type \"help\"", seconds));
        if (settings.rconEnabled) {
            Log.info("Starting remote control listener");
            if (!rconWanted) {
                Log.warn("No rcon password set in server.properties, rcon disabled!");
            } else if (rcon == null) {
                Log.warn("Unable to initialise RCON on " + LOOPBACK.getHostAddress() + ":"
                        + settings.rconPort + " : " + rconError);
            } else {
                Log.info("Thread RCON Listener started");
                Rcon.start(this, rcon);
            }
        }
        ready.countDown();
        startReadyScript();
        startFlood();
        startSteadyLog();
    }

    private static ServerSocket bind(int port) throws IOException {
        ServerSocket socket = new ServerSocket();
        socket.bind(new InetSocketAddress(LOOPBACK, port), 50);
        return socket;
    }

    void awaitReady() throws InterruptedException {
        ready.await();
    }

    /** Queues a command for the server thread; the future completes when it has run. */
    CompletableFuture<Void> submit(String line, CommandSource source) {
        CompletableFuture<Void> done = new CompletableFuture<>();
        tasks.add(() -> {
            Commands.execute(this, line, source);
            done.complete(null);
        });
        return done;
    }

    /** Called by "stop" on the server thread. */
    void requestStop() {
        if (stopAt == 0) stopAt = System.nanoTime() + STOP_GRACE_NANOS;
    }

    private void shutdown() throws Exception {
        Log.info("Stopping server");
        Log.info("Saving players");
        for (String name : online) Log.info(name + " left the game");
        online.clear();
        Log.info("Saving worlds");
        if (settings.stopDelayMs > 0) Thread.sleep(settings.stopDelayMs);
        saveWorld();
        for (String dimension : new String[] {"overworld", "the_end", "the_nether"}) {
            Log.info("Saving chunks for level 'ServerLevel[world]'/minecraft:" + dimension);
        }
        Log.info("ThreadedAnvilChunkStorage (world): All chunks are saved");
        Log.info("ThreadedAnvilChunkStorage: All dimensions are saved");
        System.exit(0);
    }

    private void saveWorld() throws IOException {
        Files.writeString(dir.resolve("world").resolve("level.dat"),
                "fake level data, saved " + LocalDateTime.now() + "\n", StandardCharsets.UTF_8);
    }

    /**
     * Writes a crash report to crash-reports/ under the game's file name and exits with the
     * configured code. The report is written by whichever thread crashes; the process ends here.
     */
    synchronized void crash(String exception) {
        LocalDateTime now = LocalDateTime.now();
        String stamp = now.format(DateTimeFormatter.ofPattern("yyyy-MM-dd_HH.mm.ss"));
        Path report = dir.resolve("crash-reports").resolve("crash-" + stamp + "-server.txt");
        String trace = exception + "\n\tat kettleway.fakeserver.Server.crash(Server.java)\n";
        Log.error("Encountered an unexpected exception");
        Log.raw(trace.getBytes(StandardCharsets.UTF_8));
        String text = "---- Minecraft Crash Report ----\n"
                + "// Don't be sad, have a hug! <3\n\n"
                + "Time: " + now.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss")) + "\n"
                + "Description: " + settings.crashDescription + "\n\n"
                + trace + "\n\n"
                + "A detailed walkthrough of the error, its code path and all known details is as follows:\n"
                + "---------------------------------------------------------------------------------------\n\n"
                + "-- System Details --\n"
                + "Details:\n"
                + "\tMinecraft Version: " + settings.version + "\n"
                + "\tOperating System: " + System.getProperty("os.name") + " (" + System.getProperty("os.arch")
                + ") version " + System.getProperty("os.version") + "\n"
                + "\tJava Version: " + System.getProperty("java.version") + ", " + System.getProperty("java.vendor") + "\n"
                + "\tPlayer Count: " + online.size() + " / " + settings.maxPlayers + "; " + online + "\n";
        try {
            Files.createDirectories(report.getParent());
            Files.writeString(report, text, StandardCharsets.UTF_8);
            Log.error("This crash report has been saved to: " + report);
        } catch (IOException e) {
            Log.error("We were unable to save this crash report to disk.");
        }
        Log.info("Stopping server");
        Log.info("Saving players");
        Log.info("Saving worlds");
        System.exit(settings.crashExitCode);
    }

    private void startConsoleReader() {
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8))) {
                String line;
                while ((line = in.readLine()) != null) submit(line, console);
            } catch (IOException ignored) {
                // standard input closed: the server goes on without a console
            }
        }, "Server console handler");
        reader.setDaemon(true);
        reader.start();
    }

    /** The ready.N commands, one after the other; "fake sleep" pauses only this script. */
    private void startReadyScript() {
        if (settings.readyCommands.isEmpty()) return;
        Thread script = new Thread(() -> {
            try {
                for (String command : settings.readyCommands) {
                    String[] words = command.trim().split(" +");
                    if (words.length == 3 && words[0].equals("fake") && words[1].equals("sleep")) {
                        Thread.sleep(Long.parseLong(words[2]));
                    } else {
                        submit(command, console).get();
                    }
                }
            } catch (Exception ignored) {
                // interrupted by the exit
            }
        }, "Fake script");
        script.setDaemon(true);
        script.start();
    }

    /** The flood_stdout switch (lines or unended), from the Done line on. */
    private void startFlood() {
        if (!settings.floodStdout.equals("lines") && !settings.floodStdout.equals("unended")) return;
        boolean endless = settings.floodStdout.equals("unended");
        Thread flood = new Thread(() -> Log.floodStdout(endless), "Fake flood");
        flood.setDaemon(true);
        flood.start();
    }

    /**
     * The log_rate switch: from the Done line on, log_rate log lines a second, each slot numbered
     * from 1: slot N is "Steady line N", except that every hundredth slot is "Walker joined the game"
     * and the fiftieth after it "Walker left the game" (the online list follows). The lines are
     * written in small batches on a fixed schedule, so a late batch catches up rather than slowing
     * the rate.
     */
    private void startSteadyLog() {
        if (settings.logRate <= 0) return;
        Thread steady = new Thread(() -> {
            final long periodNanos = 10_000_000L;  // a batch every 10 ms
            final long start = System.nanoTime();
            long slot = 0;
            try {
                for (long tick = 1; ; tick++) {
                    long due = (long) ((double) settings.logRate * tick * periodNanos / 1e9);
                    for (; slot < due; ) {
                        slot++;
                        if (slot % 100 == 0) {
                            if (!online.contains("Walker")) online.add("Walker");
                            Log.info("Walker joined the game");
                        } else if (slot % 100 == 50) {
                            online.remove("Walker");
                            Log.info("Walker left the game");
                        } else {
                            Log.info("Steady line " + slot);
                        }
                    }
                    long sleep = start + tick * periodNanos - System.nanoTime();
                    if (sleep > 0) Thread.sleep(sleep / 1_000_000, (int) (sleep % 1_000_000));
                }
            } catch (InterruptedException e) {
                // the exit
            }
        }, "Fake steady log");
        steady.setDaemon(true);
        steady.start();
    }

    /** Busy threads and held heap, for the statistics tests. */
    private void startLoad() {
        for (int i = 0; i < settings.memoryMb; i++) {
            byte[] block = new byte[1 << 20];
            for (int j = 0; j < block.length; j += 4096) block[j] = 1;  // make the pages resident
            heldMemory.add(block);
        }
        for (int i = 0; i < settings.cpuThreads; i++) {
            Thread spinner = new Thread(Server::spin, "Fake load #" + (i + 1));
            spinner.setDaemon(true);
            spinner.start();
        }
    }

    private static volatile long spinSink;

    private static void spin() {
        long x = 0;
        while (true) {
            x = x * 6364136223846793005L + 1442695040888963407L;
            if ((x & 0xFFFFF) == 0) spinSink = x;
        }
    }
}
