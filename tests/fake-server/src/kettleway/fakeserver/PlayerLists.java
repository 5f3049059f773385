package kettleway.fakeserver;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.UUID;

/**
 * ops.json, whitelist.json and banned-players.json, kept as the game keeps them: read once at
 * boot, changed in memory by the commands and written whole after every change, in the game's
 * pretty JSON form. Entries read from the files are kept as they are, unknown keys included.
 * Names are matched without regard to letter case, as the game matches player profiles.
 */
final class PlayerLists {
    static final String OPS = "ops.json";
    static final String WHITELIST = "whitelist.json";
    static final String BANS = "banned-players.json";
    private static final DateTimeFormatter BAN_DATE =
            DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss Z", Locale.ROOT);

    private final Path dir;
    private final Server server;
    private final Map<String, List<Map<String, Object>>> lists = new LinkedHashMap<>();

    PlayerLists(Path dir, Server server) {
        this.dir = dir;
        this.server = server;
    }

    /** The UUID the game gives a player in offline mode. */
    static String offlineUuid(String name) {
        return UUID.nameUUIDFromBytes(("OfflinePlayer:" + name).getBytes(StandardCharsets.UTF_8)).toString();
    }

    void load() throws IOException {
        for (String file : new String[] {OPS, WHITELIST, BANS}) {
            List<Map<String, Object>> entries = new ArrayList<>();
            Path path = dir.resolve(file);
            if (!Files.exists(path)) {
                Files.writeString(path, "[]", StandardCharsets.UTF_8);
            } else {
                try {
                    Object parsed = Json.parse(Files.readString(path, StandardCharsets.UTF_8));
                    for (Object element : (List<?>) parsed) {
                        if (element instanceof Map<?, ?> map) entries.add(copy(map));
                    }
                } catch (RuntimeException | IOException e) {
                    Log.warn("Failed to load " + file + ": " + e);
                }
            }
            lists.put(file, entries);
        }
    }

    String op(String name) {
        if (find(OPS, name) != null) return "Nothing changed. The player already is an operator";
        Map<String, Object> entry = newEntry(name);
        entry.put("level", (long) server.settings.opLevel);
        entry.put("bypassesPlayerLimit", false);
        add(OPS, entry);
        return "Made " + entry.get("name") + " a server operator";
    }

    String deop(String name) {
        Map<String, Object> entry = find(OPS, name);
        if (entry == null) return "Nothing changed. The player is not an operator";
        remove(OPS, entry);
        return "Made " + entry.get("name") + " no longer a server operator";
    }

    String whitelistAdd(String name) {
        if (find(WHITELIST, name) != null) return "Player is already whitelisted";
        Map<String, Object> entry = newEntry(name);
        add(WHITELIST, entry);
        return "Added " + entry.get("name") + " to the whitelist";
    }

    String whitelistRemove(String name) {
        Map<String, Object> entry = find(WHITELIST, name);
        if (entry == null) return "Player is not whitelisted";
        remove(WHITELIST, entry);
        return "Removed " + entry.get("name") + " from the whitelist";
    }

    String ban(String name, String reason, String source) {
        if (find(BANS, name) != null) return "Nothing changed. The player is already banned";
        Map<String, Object> entry = newEntry(name);
        entry.put("created", ZonedDateTime.now().format(BAN_DATE));
        entry.put("source", source);
        entry.put("expires", "forever");
        entry.put("reason", reason == null ? "Banned by an operator." : reason);
        add(BANS, entry);
        return "Banned " + entry.get("name") + ": " + entry.get("reason");
    }

    String pardon(String name) {
        Map<String, Object> entry = find(BANS, name);
        if (entry == null) return "Nothing changed. The player isn't banned";
        remove(BANS, entry);
        return "Unbanned " + entry.get("name");
    }

    /** The online player's name as shown, for a name in any letter case; null when not online. */
    String onlineName(String name) {
        for (String player : server.online) {
            if (player.equalsIgnoreCase(name)) return player;
        }
        return null;
    }

    private Map<String, Object> newEntry(String name) {
        String shown = onlineName(name);
        if (shown == null) shown = name;
        Map<String, Object> entry = new LinkedHashMap<>();
        entry.put("uuid", offlineUuid(shown));
        entry.put("name", shown);
        return entry;
    }

    private Map<String, Object> find(String file, String name) {
        for (Map<String, Object> entry : lists.get(file)) {
            if (entry.get("name") instanceof String n && n.equalsIgnoreCase(name)) return entry;
        }
        return null;
    }

    private void add(String file, Map<String, Object> entry) {
        lists.get(file).add(entry);
        save(file);
    }

    private void remove(String file, Map<String, Object> entry) {
        lists.get(file).remove(entry);
        save(file);
    }

    private void save(String file) {
        try {
            Files.writeString(dir.resolve(file), Json.writePretty(lists.get(file)), StandardCharsets.UTF_8);
        } catch (IOException e) {
            Log.error("Couldn't save " + file + ": " + e);
        }
    }

    private static Map<String, Object> copy(Map<?, ?> map) {
        Map<String, Object> out = new LinkedHashMap<>();
        for (Map.Entry<?, ?> e : map.entrySet()) out.put(String.valueOf(e.getKey()), e.getValue());
        return out;
    }
}
