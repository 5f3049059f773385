package kettleway.fakeserver;

/** Where a command came from, and where its replies go. */
interface CommandSource {
    /** The name the game shows for this sender, as in "[Server] hello" or "[Rcon] hello". */
    String name();

    /**
     * One message of a command's answer. Administrative results (op, ban, stop, ...) are also
     * announced in the log when they come from RCON, as the game does for operators.
     */
    void reply(String message, boolean announce);

    /**
     * The server console: every reply becomes a log line of the server thread, without the colour
     * codes (the section sign and the character after it) that RCON replies keep.
     */
    final class Console implements CommandSource {
        @Override
        public String name() {
            return "Server";
        }

        @Override
        public void reply(String message, boolean announce) {
            Log.info(message.replaceAll("\u00a7.", ""));
        }
    }

    /** An RCON request: replies are gathered, joined with nothing between them, as the game does. */
    final class Rcon implements CommandSource {
        private final StringBuilder text = new StringBuilder();

        @Override
        public String name() {
            return "Rcon";
        }

        @Override
        public synchronized void reply(String message, boolean announce) {
            text.append(message);
            if (announce) Log.info("[Rcon: " + message + "]");
        }

        synchronized String text() {
            return text.toString();
        }
    }
}
