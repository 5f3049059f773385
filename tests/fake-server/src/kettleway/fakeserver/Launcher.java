package kettleway.fakeserver;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The launcher mode: like the wrapper scripts and launchers some servers ship, this process only
 * starts a second Java process that runs the real server, shares its standard streams with it
 * and waits for it. Ending the launcher does not end the child.
 */
final class Launcher {
    private Launcher() {}

    static int run(String[] args) throws Exception {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> command = new ArrayList<>(List.of(java, "-cp", System.getProperty("java.class.path"),
                Main.class.getName(), Main.CHILD_FLAG));
        command.addAll(Arrays.asList(args));
        Process child = new ProcessBuilder(command).inheritIO().start();
        System.out.println("Launching server process (pid " + child.pid() + ")");
        System.out.flush();
        return child.waitFor();
    }
}
