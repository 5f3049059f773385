package kettleway.fakeserver;

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The RCON listener, answering as the game does:
 * <ul>
 * <li>packets are length (int32 LE, bytes that follow), request id, type, body, two zero bytes;</li>
 * <li>login (type 3): a type-2 packet with the request id, or with id -1 when the password is
 *     wrong; a command before a successful login gets the same -1 answer;</li>
 * <li>command (type 2): the command runs on the server thread and its reply goes back in type-0
 *     packets with the request id, at most 4096 body bytes each (a character is never cut); an
 *     empty reply is still one empty packet, so every request is answered — this is what lets a
 *     client send an empty command after its real one and read until that one's id comes back;</li>
 * <li>requests are answered in the order they arrive on a connection.</li>
 * </ul>
 * With rcon_hang the listener accepts connections and never reads or answers.
 */
final class Rcon {
    static final int TYPE_RESPONSE = 0;
    static final int TYPE_COMMAND = 2;
    static final int TYPE_AUTH_RESPONSE = 2;
    static final int TYPE_LOGIN = 3;
    static final int MAX_CHUNK = 4096;
    /** The game reads requests into a buffer of 1460 bytes; larger packets end the connection. */
    static final int MAX_PACKET = 1460;

    private static final AtomicInteger threadNumber = new AtomicInteger(1);

    private Rcon() {}

    static void start(Server server, ServerSocket socket) {
        Thread listener = new Thread(() -> {
            Log.line("RCON Listener #1", "INFO", "RCON running on " + socket.getInetAddress().getHostAddress()
                    + ":" + socket.getLocalPort());
            List<Socket> held = new ArrayList<>();
            while (true) {
                try {
                    Socket client = socket.accept();
                    if (server.settings.rconHang) {
                        held.add(client);  // keep it open, never answer
                        continue;
                    }
                    Thread t = new Thread(() -> serve(server, client),
                            "RCON Client " + client.getInetAddress() + " #" + threadNumber.incrementAndGet());
                    t.setDaemon(true);
                    t.start();
                } catch (IOException e) {
                    return;
                }
            }
        }, "RCON Listener #1");
        listener.setDaemon(true);
        listener.start();
    }

    private static void serve(Server server, Socket socket) {
        try (socket) {
            DataInputStream in = new DataInputStream(new BufferedInputStream(socket.getInputStream()));
            OutputStream out = socket.getOutputStream();
            boolean authed = false;
            while (true) {
                int length = readIntLE(in);
                if (length < 10 || length > MAX_PACKET - 4) return;
                byte[] packet = new byte[length];
                in.readFully(packet);
                ByteBuffer b = ByteBuffer.wrap(packet).order(ByteOrder.LITTLE_ENDIAN);
                int id = b.getInt();
                int type = b.getInt();
                String body = new String(packet, 8, length - 10, StandardCharsets.UTF_8);
                if (type == TYPE_LOGIN) {
                    authed = body.equals(server.settings.rconPassword);
                    send(out, authed ? id : -1, TYPE_AUTH_RESPONSE, new byte[0]);
                } else if (type == TYPE_COMMAND) {
                    if (!authed) {
                        send(out, -1, TYPE_AUTH_RESPONSE, new byte[0]);
                        continue;
                    }
                    CommandSource.Rcon source = new CommandSource.Rcon();
                    server.submit(body, source).get();
                    sendReply(out, id, source.text());
                } else {
                    sendReply(out, id, "Unknown request " + Integer.toHexString(type));
                }
            }
        } catch (EOFException e) {
            // client closed the connection
        } catch (Exception e) {
            // connection failure, or the server is exiting
        }
    }

    /** A reply in chunks of at most 4096 UTF-8 bytes; always at least one packet. */
    static void sendReply(OutputStream out, int id, String reply) throws IOException {
        byte[] bytes = reply.getBytes(StandardCharsets.UTF_8);
        int start = 0;
        do {
            int end = Math.min(start + MAX_CHUNK, bytes.length);
            // step back to a character boundary (continuation bytes are 10xxxxxx)
            while (end < bytes.length && end > start && (bytes[end] & 0xC0) == 0x80) end--;
            byte[] chunk = new byte[end - start];
            System.arraycopy(bytes, start, chunk, 0, chunk.length);
            send(out, id, TYPE_RESPONSE, chunk);
            start = end;
        } while (start < bytes.length);
    }

    static void send(OutputStream out, int id, int type, byte[] body) throws IOException {
        ByteBuffer b = ByteBuffer.allocate(body.length + 14).order(ByteOrder.LITTLE_ENDIAN);
        b.putInt(body.length + 10).putInt(id).putInt(type).put(body).put((byte) 0).put((byte) 0);
        out.write(b.array());
        out.flush();
    }

    private static int readIntLE(DataInputStream in) throws IOException {
        byte[] four = new byte[4];
        in.readFully(four);
        return ByteBuffer.wrap(four).order(ByteOrder.LITTLE_ENDIAN).getInt();
    }
}
