package kettleway.fakeserver;

import java.io.ByteArrayOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalTime;
import java.util.Arrays;
import java.time.format.DateTimeFormatter;

/**
 * Console and log output. Every log line goes to standard output and to logs/latest.log in the
 * game's form "[HH:MM:SS] [thread/LEVEL]: message", ended by a line feed. Writes are whole lines
 * under one lock, so lines from different threads never interleave.
 */
final class Log {
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss");
    private static final OutputStream STDOUT = new FileOutputStream(FileDescriptor.out);
    private static final OutputStream STDERR = new FileOutputStream(FileDescriptor.err);
    private static OutputStream file;

    private Log() {}

    /** Starts a fresh logs/latest.log (the previous run's file is replaced, not rotated). */
    static synchronized void open(Path dir) throws IOException {
        Path logs = dir.resolve("logs");
        Files.createDirectories(logs);
        file = new FileOutputStream(logs.resolve("latest.log").toFile(), false);
    }

    static void info(String message) {
        line("Server thread", "INFO", message);
    }

    static void warn(String message) {
        line("Server thread", "WARN", message);
    }

    static void error(String message) {
        line("Server thread", "ERROR", message);
    }

    static String format(String thread, String level, String message) {
        return "[" + LocalTime.now().format(CLOCK) + "] [" + thread + "/" + level + "]: " + message + "\n";
    }

    static void line(String thread, String level, String message) {
        raw(format(thread, level, message).getBytes(StandardCharsets.UTF_8));
    }

    /**
     * Writes bytes exactly as given to latest.log and standard output, the file first: a reader
     * that has seen a line on standard output finds it in the file.
     */
    static synchronized void raw(byte[] bytes) {
        if (file != null) write(file, bytes);
        write(STDOUT, bytes);
    }

    /** Writes bytes exactly as given to standard error only (as the JVM does for its own errors). */
    static synchronized void rawErr(byte[] bytes) {
        write(STDERR, bytes);
    }

    /** Prints count numbered log lines as fast as possible, in large writes. */
    static synchronized void flood(int count) {
        ByteArrayOutputStream chunk = new ByteArrayOutputStream(1 << 17);
        for (int i = 1; i <= count; i++) {
            byte[] line = format("Server thread", "INFO", "Flood line " + i + " of " + count)
                    .getBytes(StandardCharsets.UTF_8);
            chunk.write(line, 0, line.length);
            if (chunk.size() >= (1 << 16) || i == count) {
                raw(chunk.toByteArray());
                chunk.reset();
            }
        }
    }

    /**
     * The flood_stdout switch: standard output only (latest.log is left alone, so the disk never
     * fills), as fast as the reader takes it, until the process ends or the reader goes away.
     * Either numbered log lines, or one line that never ends (no line feed at all). Each write is
     * at most 4096 bytes and does not take the lock: on a pipe such a write is never split, so the
     * other threads' lines stay whole and are never starved by the flood.
     */
    static void floodStdout(boolean endless) {
        try {
            if (endless) {
                byte[] block = new byte[4096];
                Arrays.fill(block, (byte) 'x');
                while (true) STDOUT.write(block);
            }
            ByteArrayOutputStream chunk = new ByteArrayOutputStream(4096);
            for (long i = 1; ; i++) {
                byte[] line = format("Server thread", "INFO", "Flood line " + i).getBytes(StandardCharsets.UTF_8);
                if (chunk.size() + line.length > 4096) {
                    STDOUT.write(chunk.toByteArray());
                    chunk.reset();
                }
                chunk.write(line, 0, line.length);
            }
        } catch (IOException e) {
            // The reader went away: the flood ends, the server goes on.
        }
    }

    private static void write(OutputStream out, byte[] bytes) {
        try {
            out.write(bytes);
            out.flush();
        } catch (IOException ignored) {
            // The reader went away (closed pipe); the game keeps running and so do we.
        }
    }
}
