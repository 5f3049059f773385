package kettleway.fakeserver;

import java.io.BufferedInputStream;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The game port: answers the server list ping. A connection sends the handshake (packet 0:
 * protocol, host, port, next state 1), then the status request (packet 0, empty); the answer is
 * packet 0 holding the status JSON. An optional ping (packet 1 with 8 bytes) is echoed as the
 * pong, then the connection closes. Packets are a VarInt length followed by a VarInt packet id
 * and the fields. As in the game, connections are accepted while the server boots but answered
 * only once it is ready. Login attempts (next state 2) are closed at once.
 */
final class Ping {
    private static final int MAX_PACKET = 32767;

    private Ping() {}

    static void start(Server server, ServerSocket socket) {
        Thread listener = new Thread(() -> {
            while (true) {
                try {
                    Socket client = socket.accept();
                    Thread t = new Thread(() -> serve(server, client), "Netty Server IO");
                    t.setDaemon(true);
                    t.start();
                } catch (IOException e) {
                    return;
                }
            }
        }, "Server list ping listener");
        listener.setDaemon(true);
        listener.start();
    }

    private static void serve(Server server, Socket socket) {
        try (socket) {
            InputStream in = new BufferedInputStream(socket.getInputStream());
            OutputStream out = socket.getOutputStream();
            DataInputStream handshake = readPacket(in);
            if (handshake == null || readVarInt(handshake) != 0) return;
            readVarInt(handshake);                      // protocol version
            handshake.readNBytes(readVarInt(handshake)); // host
            handshake.readUnsignedShort();              // port
            if (readVarInt(handshake) != 1) return;      // only the status state is served

            DataInputStream request = readPacket(in);
            if (request == null || readVarInt(request) != 0) return;
            server.awaitReady();
            byte[] json = statusJson(server).getBytes(StandardCharsets.UTF_8);
            ByteArrayOutputStream body = new ByteArrayOutputStream();
            writeVarInt(body, 0);
            writeVarInt(body, json.length);
            body.writeBytes(json);
            writePacket(out, body.toByteArray());

            DataInputStream ping = readPacket(in);
            if (ping == null || readVarInt(ping) != 1) return;
            long payload = ping.readLong();
            ByteArrayOutputStream pong = new ByteArrayOutputStream();
            writeVarInt(pong, 1);
            for (int shift = 56; shift >= 0; shift -= 8) pong.write((int) (payload >>> shift));
            writePacket(out, pong.toByteArray());
        } catch (IOException | InterruptedException | RuntimeException e) {
            // the client went away, or sent something that is not a ping
        }
    }

    static String statusJson(Server server) {
        Settings s = server.settings;
        Map<String, Object> version = new LinkedHashMap<>();
        version.put("name", s.version);
        version.put("protocol", (long) s.protocol);
        Map<String, Object> players = new LinkedHashMap<>();
        players.put("max", (long) s.maxPlayers);
        List<String> online = new ArrayList<>(server.online);
        players.put("online", (long) online.size());
        if (!online.isEmpty()) {
            List<Object> sample = new ArrayList<>();
            for (String name : online.subList(0, Math.min(12, online.size()))) {
                Map<String, Object> player = new LinkedHashMap<>();
                player.put("name", name);
                player.put("id", PlayerLists.offlineUuid(name));
                sample.add(player);
            }
            players.put("sample", sample);
        }
        Map<String, Object> description = new LinkedHashMap<>();
        description.put("text", s.motd);
        Map<String, Object> status = new LinkedHashMap<>();
        status.put("version", version);
        status.put("players", players);
        status.put("description", description);
        status.put("enforcesSecureChat", true);
        return Json.write(status);
    }

    /** One whole packet, or null at a clean end of the stream or for a length out of range. */
    private static DataInputStream readPacket(InputStream in) throws IOException {
        int first = in.read();
        if (first < 0 || first == 0xFE) return null;  // end, or the pre-1.7 ping form
        int length = readVarInt(in, first);
        if (length <= 0 || length > MAX_PACKET) return null;
        byte[] packet = in.readNBytes(length);
        if (packet.length != length) return null;
        return new DataInputStream(new ByteArrayInputStream(packet));
    }

    static int readVarInt(InputStream in) throws IOException {
        int first = in.read();
        if (first < 0) throw new IOException("end of stream in a VarInt");
        return readVarInt(in, first);
    }

    private static int readVarInt(InputStream in, int first) throws IOException {
        int value = 0;
        int b = first;
        for (int i = 0; ; i++) {
            value |= (b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return value;
            if (i == 4) throw new IOException("VarInt too big");
            b = in.read();
            if (b < 0) throw new IOException("end of stream in a VarInt");
        }
    }

    static void writeVarInt(ByteArrayOutputStream out, int value) {
        while ((value & ~0x7F) != 0) {
            out.write((value & 0x7F) | 0x80);
            value >>>= 7;
        }
        out.write(value);
    }

    private static void writePacket(OutputStream out, byte[] body) throws IOException {
        ByteArrayOutputStream packet = new ByteArrayOutputStream();
        writeVarInt(packet, body.length);
        packet.writeBytes(body);
        out.write(packet.toByteArray());
        out.flush();
    }
}
