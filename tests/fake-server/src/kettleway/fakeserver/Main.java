package kettleway.fakeserver;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * Entry point of the fake Minecraft Java Edition dedicated server used by the tests.
 *
 * <pre>
 *   java -jar fake-server.jar nogui                       plain launch, from the server folder
 *   java @user_jvm_args.txt @libraries/.../unix_args.txt nogui   Forge/NeoForge-style launch
 *   java -jar fake-server.jar --layout forge|neoforge DIR VERSION   lay out a Forge-style folder
 *   java -jar fake-server.jar --installServer                      act as a Forge/NeoForge installer
 * </pre>
 *
 * Unknown arguments (nogui, --launchTarget forgeserver, ...) are ignored. Behaviour switches
 * are read from fake-server.properties in the working directory (see README.md).
 */
public final class Main {
    /** Internal argument marking the child started by the launcher mode. */
    static final String CHILD_FLAG = "--fake-child";

    private Main() {}

    public static void main(String[] args) throws Exception {
        long startNanos = System.nanoTime();
        List<String> argList = Arrays.asList(args);
        if (!argList.isEmpty() && argList.get(0).equals("--layout")) {
            System.exit(Layout.run(argList.subList(1, argList.size())));
            return;
        }
        if (argList.contains(Installer.FLAG)) {
            System.exit(Installer.run(argList));
            return;
        }
        Path dir = Path.of("").toAbsolutePath();
        // Forge's argument files end with "--launchTarget forgeserver"; such a launch behaves
        // like a Forge server unless the control file names another flavour.
        boolean forgeLaunch = argList.contains("--launchTarget");
        Settings settings = Settings.load(dir, forgeLaunch);
        if (settings.launcher && !argList.contains(CHILD_FLAG)) {
            System.exit(Launcher.run(args, settings.launcherDetach));
            return;
        }
        new Server(dir, settings, startNanos).run();
    }
}
