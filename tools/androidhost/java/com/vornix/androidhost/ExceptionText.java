package com.vornix.androidhost;

import java.util.IdentityHashMap;
import java.util.Map;

/** Throwables for the bridge's tests, and their trace text built on the Java side. */
public final class ExceptionText {
    private ExceptionText() {}

    private static void level3(String text) { throw new IllegalStateException(text); }
    private static void level2(String text) { level3(text); }

    /** An exception whose cause was thrown two frames deeper; its message holds U+1F600. */
    public static Throwable withCause() {
        try {
            level2("inner \uD83D\uDE00 cause");
        } catch (IllegalStateException inner) {
            return new RuntimeException("outer failure", inner);
        }
        return null;
    }

    public static Throwable withoutMessage() {
        return new UnsupportedOperationException();
    }

    /** A and B, each the other's cause. */
    public static Throwable cyclic() {
        Exception a = new Exception("A");
        Exception b = new Exception("B", a);
        a.initCause(b);
        return a;
    }

    /** toString, the frames indented by four spaces, then "Caused by: " and each cause, once each. */
    public static String trace(Throwable t) {
        StringBuilder out = new StringBuilder();
        Map<Throwable, Boolean> seen = new IdentityHashMap<>();
        for (Throwable c = t; c != null && !seen.containsKey(c); c = c.getCause()) {
            seen.put(c, true);
            if (out.length() > 0)
                out.append("\nCaused by: ");
            out.append(c.toString());
            for (StackTraceElement e : c.getStackTrace())
                out.append("\n    ").append(e.toString());
        }
        return out.toString();
    }
}
