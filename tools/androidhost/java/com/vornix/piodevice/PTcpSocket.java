package com.vornix.piodevice;

import android.app.Activity;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.util.Arrays;

/** TCP client of a native device: received blocks and failures go back through the natives. */
public class PTcpSocket {
    /** The code a peer's closing is reported with. */
    public static final int PEER_CLOSED = 7;

    private static String lastOptions = "";
    private static int openCalls;
    private static String failMessage;

    private final long handle;
    private Socket socket;
    private Thread reader;
    private String lastError = "";

    public PTcpSocket(Activity activity, long handle) {
        this.handle = handle;
    }

    /** Makes the next open answer false with this message ("" for none). */
    public static synchronized void failNextOpen(String message) {
        failMessage = message == null ? "" : message;
    }

    public static synchronized String lastOptions() {
        return lastOptions;
    }

    public static synchronized int openCalls() {
        return openCalls;
    }

    public static synchronized void reset() {
        lastOptions = "";
        openCalls = 0;
        failMessage = null;
    }

    private static synchronized String takeFailure(String options) {
        lastOptions = options;
        openCalls++;
        String f = failMessage;
        failMessage = null;
        return f;
    }

    public synchronized boolean open(String options) {
        close();
        String failure = takeFailure(options);
        if (failure != null) {
            lastError = failure;
            return false;
        }
        Options o = new Options(options);
        if (!Options.isLoopback(o.address)) {
            lastError = "address not allowed: " + o.address;
            return false;
        }
        try {
            Socket s = new Socket();
            s.connect(new InetSocketAddress(o.address, o.port), o.timeout);
            socket = s;
        } catch (IOException e) {
            lastError = String.valueOf(e.getMessage());
            return false;
        }
        lastError = "";
        final Socket s = socket;
        reader = new Thread(() -> receive(s), "PTcpSocket reader");
        reader.setDaemon(true);
        reader.start();
        return true;
    }

    private void receive(Socket s) {
        byte[] block = new byte[4096];
        try {
            InputStream in = s.getInputStream();
            int n;
            while ((n = in.read(block)) > 0)
                PTcpSocketStoreData(handle, Arrays.copyOf(block, n));
            if (!s.isClosed())
                PTcpSocketStoreError(handle, PEER_CLOSED, "connection closed by peer");
        } catch (IOException e) {
            if (!s.isClosed())
                PTcpSocketStoreError(handle, 1, String.valueOf(e.getMessage()));
        }
    }

    public synchronized boolean write(byte[] data) {
        if (socket == null || data == null)
            return false;
        try {
            socket.getOutputStream().write(data);
            return true;
        } catch (IOException e) {
            lastError = String.valueOf(e.getMessage());
            return false;
        }
    }

    public synchronized void close() {
        if (socket != null) {
            try {
                socket.close();
            } catch (IOException e) {
                // closing is best effort
            }
            socket = null;
        }
        reader = null;
    }

    public synchronized String getLastErrorMessage() {
        return lastError;
    }

    /** What a reader thread hands to the native side, for tests that play one. */
    public static void storeData(long handle, byte[] data) {
        PTcpSocketStoreData(handle, data);
    }

    public static void storeError(long handle, int code, String message) {
        PTcpSocketStoreError(handle, code, message);
    }

    private static native void PTcpSocketStoreData(long handle, byte[] data);

    private static native void PTcpSocketStoreError(long handle, int code, String message);
}
