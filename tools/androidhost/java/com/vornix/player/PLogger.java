package com.vornix.player;

import java.io.FileWriter;
import java.io.IOException;

/** The Java side of the add-in's logging: a tag and an optional log file. */
public final class PLogger {
    private static String tag = "";
    private static String logFile = "";

    private PLogger() {}

    public static synchronized void setTag(String value) {
        tag = value == null ? "" : value;
    }

    public static synchronized void setLogFile(String path) {
        logFile = path == null ? "" : path;
    }

    public static synchronized String tag() {
        return tag;
    }

    public static synchronized String logFile() {
        return logFile;
    }

    /** Writes a line of the Java side to the log file, when one is set. */
    public static synchronized void write(String text) {
        if (logFile.isEmpty())
            return;
        try (FileWriter out = new FileWriter(logFile, true)) {
            out.write(text);
            out.write('\n');
        } catch (IOException e) {
            // logging never fails its caller
        }
    }

    /** Hands a line to the native log of the device whose handle is given. */
    public static native void PLoggerWrite(long handle, String text);
}
