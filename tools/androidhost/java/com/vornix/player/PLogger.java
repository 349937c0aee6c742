package com.vornix.player;

import java.io.FileWriter;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/** The Java side of the add-in's logging: a tag and an optional log file. Calls are recorded. */
public final class PLogger {
    private static String tag = "";
    private static String logFile = "";
    private static final List<String> calls = new ArrayList<>();

    private PLogger() {}

    public static synchronized void setTag(String value) {
        tag = value == null ? "" : value;
        calls.add("setTag:" + tag);
    }

    public static synchronized void setLogFile(String path) {
        logFile = path == null ? "" : path;
        calls.add("setLogFile:" + logFile);
    }

    public static synchronized String tag() {
        return tag;
    }

    public static synchronized String logFile() {
        return logFile;
    }

    /** The calls since the last reset, one "method:argument" per line. */
    public static synchronized String calls() {
        return String.join("\n", calls);
    }

    public static synchronized void reset() {
        calls.clear();
        tag = "";
        logFile = "";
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

    /** Hands a line to the native logger whose handle is given. */
    public static native void PLoggerWrite(long handle, String text);
}
