package kettleway.fakeserver;

import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Properties;

/**
 * The jar acting as a Forge or NeoForge installer: java -jar JAR --installServer, run in the server
 * folder. It writes JAR.log beside itself, prints to both streams and, when it succeeds, lays the
 * folder out as the real installers do, with this jar as the server (see Layout). What it does is
 * read from the entry fake-installer.properties of the jar itself, when there is one:
 *
 *   loader=forge|neoforge   (forge)
 *   version=VERSION         (1.20.1-47.2.0)
 *   exit_code=N             (0; anything else lays nothing out)
 *   stdout=TEXT / stderr=TEXT   printed as they are (defaults: a progress line / nothing)
 *   eula=TEXT               also write eula.txt with this text
 */
final class Installer {
    static final String FLAG = "--installServer";
    static final String CONTROL_ENTRY = "fake-installer.properties";

    private Installer() {}

    static int run(List<String> args) throws Exception {
        Properties p = new Properties();
        try (InputStream in = Installer.class.getClassLoader().getResourceAsStream(CONTROL_ENTRY)) {
            if (in != null) p.load(new InputStreamReader(in, StandardCharsets.UTF_8));
        }
        String loader = p.getProperty("loader", "forge");
        String version = p.getProperty("version", "1.20.1-47.2.0");
        int exitCode = Integer.parseInt(p.getProperty("exit_code", "0").trim());
        Path dir = Path.of("").toAbsolutePath();
        Path self = Path.of(Installer.class.getProtectionDomain().getCodeSource().getLocation().toURI());

        Files.writeString(dir.resolve(self.getFileName() + ".log"),
                "Fake installer: " + String.join(" ", args) + "\n", StandardCharsets.UTF_8);
        System.out.print(p.getProperty("stdout", "Installing " + loader + " " + version + " server\n"));
        System.err.print(p.getProperty("stderr", ""));
        System.out.flush();
        System.err.flush();
        if (p.containsKey("eula")) Files.writeString(dir.resolve("eula.txt"), p.getProperty("eula"), StandardCharsets.UTF_8);
        if (exitCode != 0) return exitCode;
        return Layout.run(List.of(loader, dir.toString(), version));
    }
}
