package kettleway.fakeserver;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The launcher mode: like the wrapper scripts and launchers some servers ship, this process only
 * starts a second Java process that runs the real server, shares its standard streams with it
 * and waits for it. Ending the launcher does not end the child. With launcher=detach the launcher
 * does not wait: it exits (code 0) as soon as the child runs, leaving it orphaned.
 */
final class Launcher {
    private Launcher() {}

    static int run(String[] args, boolean detach) throws Exception {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        // No performance data: it would leave an hsperfdata folder in the shared temporary folder.
        List<String> command = new ArrayList<>(List.of(java, "-XX:-UsePerfData", "-cp",
                System.getProperty("java.class.path"), Main.class.getName(), Main.CHILD_FLAG));
        command.addAll(Arrays.asList(args));
        Process child = new ProcessBuilder(command).inheritIO().start();
        System.out.println("Launching server process (pid " + child.pid() + ")");
        System.out.flush();
        return detach ? 0 : child.waitFor();
    }
}
