package com.vornix.piodevice;

import android.app.Activity;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.util.Arrays;

/** UDP endpoint of a native device: sends to the address and port of its open, reads when asked. */
public class PUdpSocket {
    private static String lastOptions = "";
    private static int openCalls;
    private static String failMessage;

    private final long handle;
    private DatagramSocket socket;
    private InetAddress peer;
    private int port;
    private String lastError = "";

    public PUdpSocket(Activity activity, long handle) {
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
        // This run time never leaves the machine: a broadcast goes to the loopback address.
        String address = o.address.equals("BROADCAST") ? "127.0.0.1" : o.address;
        if (!Options.isLoopback(address)) {
            lastError = "address not allowed: " + o.address;
            return false;
        }
        try {
            peer = InetAddress.getByName(address);
            port = o.port;
            socket = (o.flags & 1) != 0 ? new DatagramSocket(o.port, peer) : new DatagramSocket();
        } catch (IOException e) {
            lastError = String.valueOf(e.getMessage());
            return false;
        }
        lastError = "";
        if ((o.flags & 1) != 0) {
            final DatagramSocket s = socket;
            Thread reader = new Thread(() -> receive(s), "PUdpSocket reader");
            reader.setDaemon(true);
            reader.start();
        }
        return true;
    }

    private void receive(DatagramSocket s) {
        byte[] block = new byte[65536];
        try {
            while (true) {
                DatagramPacket p = new DatagramPacket(block, block.length);
                s.receive(p);
                PUdpSocketStoreData(handle, Arrays.copyOf(block, p.getLength()));
            }
        } catch (IOException e) {
            if (!s.isClosed())
                PUdpSocketStoreError(handle, 1, String.valueOf(e.getMessage()));
        }
    }

    public synchronized boolean write(byte[] data) {
        if (socket == null || data == null)
            return false;
        try {
            socket.send(new DatagramPacket(data, data.length, peer, port));
            return true;
        } catch (IOException e) {
            lastError = String.valueOf(e.getMessage());
            return false;
        }
    }

    public synchronized void close() {
        if (socket != null) {
            socket.close();
            socket = null;
        }
    }

    public synchronized String getLastErrorMessage() {
        return lastError;
    }

    /** What a reader thread hands to the native side, for tests that play one. */
    public static void storeData(long handle, byte[] data) {
        PUdpSocketStoreData(handle, data);
    }

    public static void storeError(long handle, int code, String message) {
        PUdpSocketStoreError(handle, code, message);
    }

    private static native void PUdpSocketStoreData(long handle, byte[] data);

    private static native void PUdpSocketStoreError(long handle, int code, String message);
}
