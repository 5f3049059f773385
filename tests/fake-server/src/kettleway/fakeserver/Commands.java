package kettleway.fakeserver;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Locale;

/**
 * The console commands the fake knows, with the game's reply texts. Every command runs on the
 * server thread. Unknown commands get the game's "Unknown or incomplete command" answer.
 */
final class Commands {
    private Commands() {}

    static void execute(Server server, String input, CommandSource source) {
        String line = input.startsWith("/") ? input.substring(1) : input;
        String[] words = line.split(" ", -1);
        Settings settings = server.settings;
        // Paper, like every Bukkit-based server, matches command names in any letter case.
        String name = settings.flavour.equals("paper") ? words[0].toLowerCase(Locale.ROOT) : words[0];
        String rest = line.length() > words[0].length() ? line.substring(words[0].length() + 1) : "";
        PlayerLists lists = server.lists;

        switch (name) {
            case "list" -> {
                if (words.length != 1) break;
                source.reply(String.format(Locale.ROOT, "There are %d of a max of %d players online: %s",
                        server.online.size(), settings.maxPlayers, String.join(", ", server.online)), false);
                return;
            }
            case "say" -> {
                if (rest.isEmpty()) break;
                Log.info("[" + source.name() + "] " + rest);
                return;
            }
            case "tps" -> {
                if (words.length != 1 || !settings.flavour.equals("paper")) break;
                source.reply(paperTps(settings.tps), false);
                return;
            }
            case "forge" -> {
                if (!line.equals("forge tps") || !settings.flavour.equals("forge")) break;
                double tps = settings.tps[0];
                if (settings.forgeTpsDimensions) {
                    for (String dim : new String[] {"overworld", "the_nether", "the_end"}) {
                        source.reply(forgeTps("Dim minecraft:" + dim + " (minecraft:" + dim + ")", tps), false);
                    }
                }
                source.reply(forgeTps("Overall", tps), false);
                return;
            }
            case "op", "deop", "pardon" -> {
                if (words.length != 2 || words[1].isEmpty()) break;
                String reply = switch (name) {
                    case "op" -> lists.op(words[1]);
                    case "deop" -> lists.deop(words[1]);
                    default -> lists.pardon(words[1]);
                };
                source.reply(reply, true);
                return;
            }
            case "whitelist" -> {
                if (words.length != 3 || words[2].isEmpty()) break;
                if (words[1].equals("add")) {
                    source.reply(lists.whitelistAdd(words[2]), true);
                    return;
                }
                if (words[1].equals("remove")) {
                    source.reply(lists.whitelistRemove(words[2]), true);
                    return;
                }
            }
            case "ban", "kick" -> {
                if (words.length < 2 || words[1].isEmpty()) break;
                String reason = words.length > 2 ? rest.substring(words[1].length() + 1) : null;
                if (name.equals("ban")) {
                    String reply = lists.ban(words[1], reason, source.name());
                    source.reply(reply, true);
                    if (reply.startsWith("Banned ")) disconnect(server, words[1], "You are banned from this server.");
                } else {
                    source.reply(kick(server, words[1], reason == null ? "Kicked by an operator" : reason), true);
                }
                return;
            }
            case "stop" -> {
                if (words.length != 1) break;
                if (settings.ignoreStop) return;  // the switch: the word is swallowed
                source.reply("Stopping the server", true);
                server.requestStop();
                return;
            }
            case "fake" -> {
                if (fake(server, words, line)) return;
            }
            default -> {
            }
        }
        source.reply("Unknown or incomplete command, see below for error", false);
        source.reply(line + "<--[HERE]", false);
    }

    /** Paper's reply to "tps": colour codes before each figure, the figures capped at 20. */
    static String paperTps(double[] tps) {
        StringBuilder out = new StringBuilder("§6TPS from last 1m, 5m, 15m: ");
        for (int i = 0; i < tps.length; i++) {
            double t = tps[i];
            if (i > 0) out.append(", ");
            out.append(t > 18.0 ? "§a" : t > 16.0 ? "§e" : "§c");
            if (t > 21.0) out.append('*');
            out.append(Math.min(Math.round(t * 100.0) / 100.0, 20.0));
        }
        return out.toString();
    }

    /** One line of Forge's reply to "forge tps". */
    static String forgeTps(String label, double tps) {
        double tickMs = tps >= 20.0 ? 2.5 : 1000.0 / tps;
        return String.format(Locale.ROOT, "%s: Mean tick time: %.3f ms. Mean TPS: %.3f", label, tickMs, tps);
    }

    static String kick(Server server, String name, String reason) {
        String found = disconnect(server, name, reason);
        return found == null ? "No player was found" : "Kicked " + found + ": " + reason;
    }

    /** Takes an online player off the server; returns the name as shown, or null when not online. */
    static String disconnect(Server server, String name, String reason) {
        String found = server.lists.onlineName(name);
        if (found == null) return null;
        server.online.remove(found);
        Log.info(found + " lost connection: " + reason);
        Log.info(found + " left the game");
        return found;
    }

    /** The test commands ("fake ..."); false when the form is not one of them. */
    private static boolean fake(Server server, String[] words, String line) {
        if (words.length < 2) return false;
        String what = words[1];
        String text = words.length > 2 ? line.substring("fake ".length() + what.length() + 1) : "";
        try {
            switch (what) {
                case "print" -> Log.info(text);
                case "raw" -> Log.raw(unescape(text));
                case "rawerr" -> Log.rawErr(unescape(text));
                case "join" -> {
                    if (text.isEmpty()) return false;
                    if (!server.online.contains(text)) server.online.add(text);
                    Log.info(text + " joined the game");
                }
                case "leave" -> {
                    if (text.isEmpty()) return false;
                    server.online.remove(text);
                    Log.info(text + " left the game");
                }
                case "chat" -> {
                    if (words.length < 4) return false;
                    Log.info("<" + words[2] + "> " + text.substring(words[2].length() + 1));
                }
                case "error" -> {
                    if (!Diagnostics.print(text)) return false;
                }
                case "flood" -> Log.flood(Integer.parseInt(text));
                case "sleep" -> Thread.sleep(Long.parseLong(text));
                case "crash" -> server.crash(server.settings.crashException);
                case "exit" -> System.exit(text.isEmpty() ? 1 : Integer.parseInt(text));
                default -> {
                    return false;
                }
            }
        } catch (NumberFormatException e) {
            return false;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return true;
    }

    /**
     * Turns the escapes of "fake raw" into bytes: \n, \r, \t, \\ and \xHH (any byte, so text that
     * is not UTF-8 can be written). Everything else is written as UTF-8.
     */
    static byte[] unescape(String text) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\' && i + 1 < text.length()) {
                char e = text.charAt(i + 1);
                int b = switch (e) {
                    case 'n' -> '\n';
                    case 'r' -> '\r';
                    case 't' -> '\t';
                    case '\\' -> '\\';
                    case 'x' -> i + 3 < text.length() ? hexByte(text.substring(i + 2, i + 4)) : -1;
                    default -> -1;
                };
                if (b >= 0) {
                    out.write(b);
                    i += e == 'x' ? 3 : 1;
                    continue;
                }
            }
            int end = Character.isHighSurrogate(c) && i + 1 < text.length() ? i + 2 : i + 1;
            out.writeBytes(text.substring(i, end).getBytes(StandardCharsets.UTF_8));
            i = end - 1;
        }
        return out.toByteArray();
    }

    private static int hexByte(String two) {
        try {
            return Integer.parseInt(two, 16);
        } catch (NumberFormatException e) {
            return -1;
        }
    }
}
