package kettleway.fakeserver;

import java.nio.charset.StandardCharsets;

/**
 * Sample output for each failure sign that the log diagnostics know, printed by
 * "fake error CODE". Each sample is written the way the failing program writes it (a log line,
 * raw lines on standard output as the JVM prints them, or standard error) and holds the sign of
 * its own code only, so a test can combine samples and know which findings to expect.
 */
final class Diagnostics {
    private Diagnostics() {}

    /** Prints the sample for the code; false for an unknown code. */
    static boolean print(String code) {
        switch (code) {
            case "KETL-001" -> {
                Log.error("Encountered an unexpected exception");
                raw("java.lang.OutOfMemoryError: Java heap space\n"
                        + "\tat java.base/java.util.Arrays.copyOf(Arrays.java:3537)\n");
            }
            case "KETL-002" -> {
                Log.warn("**** FAILED TO BIND TO PORT!");
                Log.warn("The exception was: java.net.BindException: Address already in use");
                Log.warn("Perhaps a server is already running on that port?");
            }
            case "KETL-003" -> raw("Error occurred during initialization of VM\n"
                    + "Could not reserve enough space for 8388608KB object heap\n");
            case "KETL-004" -> Log.rawErr(bytes("Exception in thread \"main\" java.lang.IllegalStateException: "
                    + "Failed to start the minecraft server\n"
                    + "\tat net.minecraft.server.Main.main(Main.java:240)\n"));
            case "KETL-005" -> {
                Log.error("Encountered an unexpected exception");
                raw("net.minecraft.ReportedException: Exception ticking world\n"
                        + "\tat net.minecraft.server.MinecraftServer.tickChildren(MinecraftServer.java:987)\n");
            }
            case "KETL-006" -> Log.line("main", "ERROR", "Missing or unsupported mandatory dependencies:");
            case "KETL-007" -> raw("net.fabricmc.loader.impl.FormattedException: "
                    + "Some of your mods are incompatible with the game or each other!\n");
            case "KETL-008" -> Log.line("main", "ERROR", "Found duplicate mods: examplemod");
            case "KETL-009" -> raw("java.lang.NoClassDefFoundError: com/example/api/Service\n");
            case "KETL-010" -> raw("java.lang.ClassNotFoundException: com.example.api.Service\n");
            case "KETL-011" -> Log.line("main", "ERROR", "Mixin apply for mod examplemod failed "
                    + "examplemod.mixins.json:ServerMixin from mod examplemod -> net.minecraft.server.MinecraftServer: "
                    + "org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException");
            case "KETL-012" -> raw("#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
                    + "#  SIGSEGV (0xb) at pc=0x00007f3a2c1d2e40, pid=4242, tid=4243\n#\n");
            case "KETL-013" -> {
                Log.error("Encountered an unexpected exception");
                raw("java.lang.StackOverflowError\n");
            }
            case "KETL-014" -> {
                Log.line("Server Watchdog", "FATAL", "A single server tick took 60.00 seconds (should be max 0.05)");
                Log.line("Server Watchdog", "FATAL", "Considering it to be crashed, server will forcibly shutdown.");
            }
            case "KETL-015" -> Log.error("Failed to bind to port 127.0.0.1:25565");
            case "KETL-016" -> Log.line("IOWorker-Main-1", "ERROR", "Failed to read chunk [0, 0]: chunk data is corrupted");
            case "KETL-017" -> raw("java.lang.NoClassDefFoundError: org/lwjgl/glfw/GLFW\n");
            case "KETL-018" -> {
                Log.line("main", "ERROR", "A potential solution has been determined:");
                raw("\t - Install fabric-api, any version.\n"
                        + "\t - Install cloth-config, version 11.0.0 or later.\n");
            }
            case "KETL-019" -> raw("\t - Mod 'Alpha Extra' (alpha-extra) 1.0 requires version 2.0 or later of "
                    + "mod 'Alpha' (alpha), which is missing!\n");
            case "KETL-019-forge" -> raw("\tMod ID: 'beta', Requested by: 'alpha', Expected range: '[2.0,)', "
                    + "Actual version: '[MISSING]'\n");
            default -> {
                return false;
            }
        }
        return true;
    }

    private static void raw(String text) {
        Log.raw(bytes(text));
    }

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }
}
