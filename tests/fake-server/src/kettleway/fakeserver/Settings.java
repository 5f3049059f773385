package kettleway.fakeserver;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Properties;
import java.util.TreeMap;

/** The game's own settings (server.properties) and the test switches (fake-server.properties). */
final class Settings {
    static final String CONTROL_FILE = "fake-server.properties";

    // server.properties
    int serverPort;
    boolean rconEnabled;
    int rconPort;
    String rconPassword;
    String motd;
    int maxPlayers;
    int opLevel;

    // fake-server.properties
    String flavour;          // vanilla, paper or forge
    String version;
    int protocol;
    long bootDelayMs;
    long stopDelayMs;
    boolean ignoreStop;
    boolean rconHang;
    int cpuThreads;
    int memoryMb;
    boolean launcher;
    boolean launcherDetach;  // launcher=detach: the launcher exits at once, leaving its child
    String floodStdout;      // none, lines or unended
    int logRate;             // steady log lines per second from the Done line on (0: none)
    boolean forgeTpsDimensions;
    double[] tps;            // 1m, 5m, 15m
    List<String> players = new ArrayList<>();
    int crashExitCode;
    String crashDescription;
    String crashException;
    List<String> bootCommands;   // run before the Done line, on the server thread
    List<String> readyCommands;  // run after the Done line, one after the other

    static Settings load(Path dir, boolean forgeLaunch) throws IOException {
        Settings s = new Settings();
        Properties server = loadOrCreateServerProperties(dir.resolve("server.properties"));
        s.serverPort = intValue(server, "server-port", 25565);
        s.rconEnabled = Boolean.parseBoolean(server.getProperty("enable-rcon", "false").trim());
        s.rconPort = intValue(server, "rcon.port", 25575);
        s.rconPassword = server.getProperty("rcon.password", "");
        s.motd = server.getProperty("motd", "A Minecraft Server");
        s.maxPlayers = intValue(server, "max-players", 20);
        s.opLevel = intValue(server, "op-permission-level", 4);

        Properties fake = new Properties();
        Path control = dir.resolve(CONTROL_FILE);
        if (Files.exists(control)) {
            try (Reader r = Files.newBufferedReader(control, StandardCharsets.UTF_8)) {
                fake.load(r);
            }
        }
        s.flavour = fake.getProperty("flavour", forgeLaunch ? "forge" : "vanilla").trim();
        s.version = fake.getProperty("version", "1.20.1").trim();
        s.protocol = intValue(fake, "protocol", 763);
        s.bootDelayMs = longValue(fake, "boot_delay_ms", 0);
        s.stopDelayMs = longValue(fake, "stop_delay_ms", 0);
        s.ignoreStop = boolValue(fake, "ignore_stop");
        s.rconHang = boolValue(fake, "rcon_hang");
        s.cpuThreads = intValue(fake, "cpu_threads", 0);
        s.memoryMb = intValue(fake, "memory_mb", 0);
        String launcher = fake.getProperty("launcher", "false").trim();
        s.launcherDetach = launcher.equals("detach");
        s.launcher = s.launcherDetach || Boolean.parseBoolean(launcher);
        s.floodStdout = fake.getProperty("flood_stdout", "none").trim();
        s.logRate = intValue(fake, "log_rate", 0);
        s.forgeTpsDimensions = boolValue(fake, "forge_tps_dimensions");
        s.tps = parseTps(fake.getProperty("tps", "20.0,20.0,20.0"));
        for (String name : fake.getProperty("players", "").split(",")) {
            if (!name.isBlank()) s.players.add(name.trim());
        }
        s.crashExitCode = intValue(fake, "crash_exit_code", 1);
        s.crashDescription = fake.getProperty("crash_description", "Exception in server tick loop");
        s.crashException = fake.getProperty("crash_exception",
                "java.lang.IllegalStateException: Fake crash requested");
        s.bootCommands = numbered(fake, "boot.");
        s.readyCommands = numbered(fake, "ready.");
        return s;
    }

    /** Reads server.properties; a missing file is created with the defaults, as the game does. */
    private static Properties loadOrCreateServerProperties(Path file) throws IOException {
        Properties p = new Properties();
        if (Files.exists(file)) {
            try (Reader r = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
                p.load(r);
            }
            return p;
        }
        String date = ZonedDateTime.now().format(
                DateTimeFormatter.ofPattern("EEE MMM dd HH:mm:ss zzz yyyy", Locale.ROOT));
        String text = "#Minecraft server properties\n#" + date + "\n"
                + "enable-rcon=false\n"
                + "max-players=20\n"
                + "motd=A Minecraft Server\n"
                + "rcon.password=\n"
                + "rcon.port=25575\n"
                + "server-port=25565\n";
        Files.writeString(file, text, StandardCharsets.UTF_8);
        return p;
    }

    /** Values of keys prefix + number, ordered by the number (boot.1, boot.2, ..., boot.10). */
    private static List<String> numbered(Properties p, String prefix) {
        TreeMap<Integer, String> byNumber = new TreeMap<>();
        for (String key : p.stringPropertyNames()) {
            if (!key.startsWith(prefix)) continue;
            try {
                byNumber.put(Integer.parseInt(key.substring(prefix.length())), p.getProperty(key));
            } catch (NumberFormatException ignored) {
                // not one of ours
            }
        }
        return new ArrayList<>(byNumber.values());
    }

    private static double[] parseTps(String text) {
        double[] out = {20.0, 20.0, 20.0};
        String[] parts = text.split(",");
        for (int i = 0; i < 3; i++) {
            String part = parts[Math.min(i, parts.length - 1)].trim();
            try {
                out[i] = Double.parseDouble(part);
            } catch (NumberFormatException ignored) {
                // keep 20.0
            }
        }
        return out;
    }

    private static int intValue(Properties p, String key, int fallback) {
        try {
            return Integer.parseInt(p.getProperty(key, "").trim());
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    private static long longValue(Properties p, String key, long fallback) {
        try {
            return Long.parseLong(p.getProperty(key, "").trim());
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    private static boolean boolValue(Properties p, String key) {
        return Boolean.parseBoolean(p.getProperty(key, "false").trim());
    }
}
