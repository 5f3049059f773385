package kettleway.fakeserver;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;

/**
 * Lays out a server folder the way the Forge and NeoForge installers do, with this jar as the
 * server: libraries/net/minecraftforge/forge/VERSION/ (or libraries/net/neoforged/neoforge/VERSION/)
 * receives a copy of this jar and unix_args.txt naming it; user_jvm_args.txt is written when
 * missing. The folder then starts with
 * java @user_jvm_args.txt @libraries/.../VERSION/unix_args.txt nogui
 */
final class Layout {
    private Layout() {}

    static int run(List<String> args) throws Exception {
        if (args.size() != 3 || !(args.get(0).equals("forge") || args.get(0).equals("neoforge"))) {
            System.err.println("usage: java -jar fake-server.jar --layout forge|neoforge SERVER_DIR VERSION");
            return 2;
        }
        String loader = args.get(0);
        Path server = Path.of(args.get(1)).toAbsolutePath();
        String version = args.get(2);
        String group = loader.equals("forge") ? "libraries/net/minecraftforge/forge/" : "libraries/net/neoforged/neoforge/";
        String versionDir = group + version;
        String jarName = loader + "-" + version + "-server.jar";
        Path target = server.resolve(versionDir);
        Files.createDirectories(target);

        Path self = Path.of(Main.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Files.copy(self, target.resolve(jarName), StandardCopyOption.REPLACE_EXISTING);
        String argsFile = "-cp " + versionDir + "/" + jarName + "\n"
                + Main.class.getName() + "\n"
                + "--launchTarget forgeserver\n";
        Files.writeString(target.resolve("unix_args.txt"), argsFile, StandardCharsets.UTF_8);
        Path userArgs = server.resolve("user_jvm_args.txt");
        if (!Files.exists(userArgs)) {
            Files.writeString(userArgs, "# Xmx and Xms set the maximum and minimum RAM usage, respectively.\n",
                    StandardCharsets.UTF_8);
        }
        System.out.println(versionDir + "/unix_args.txt");
        return 0;
    }
}
