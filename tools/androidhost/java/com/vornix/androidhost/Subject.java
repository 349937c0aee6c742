package com.vornix.androidhost;

/** A class for the bridge's tests: a member of every result kind, instance and static, and ones that throw. */
public class Subject {
    private static int staticTouches;
    private int touches;
    private final String label;

    public Subject() {
        label = "plain";
    }

    public Subject(int start) {
        touches = start;
        label = "int";
    }

    /** Throws for the text "throw". */
    public Subject(String text) {
        if ("throw".equals(text))
            throw new IllegalArgumentException("constructor refused " + text);
        label = text;
    }

    public void touch() { touches++; }
    public boolean isEven(int value) { return value % 2 == 0; }
    public int count() { return touches; }
    public int add(int a, int b) { return a + b; }
    public String label() { return label; }
    public String echo(String text) { return text; }
    public String nullText() { return null; }
    public byte[] reverse(byte[] data) {
        byte[] out = new byte[data.length];
        for (int i = 0; i < data.length; i++)
            out[i] = data[data.length - 1 - i];
        return out;
    }
    public byte[] nullBytes() { return null; }
    /** The arguments of every primitive kind as Java prints them. */
    public String describe(boolean z, byte b, char c, short s, int i, long j, float f, double d) {
        return z + "," + b + "," + (int) c + "," + s + "," + i + "," + j + "," + f + "," + d;
    }

    public void failVoid() { throw new IllegalStateException("void failed"); }
    public boolean failBoolean() { throw new IllegalStateException("boolean failed"); }
    public int failInt() { throw new IllegalStateException("int failed"); }
    public String failString() { throw new IllegalStateException("string failed"); }
    public byte[] failBytes() { throw new IllegalStateException("bytes failed"); }

    public static void staticTouch() { staticTouches++; }
    public static int staticTouches() { return staticTouches; }
    public static boolean staticIsEven(int value) { return value % 2 == 0; }
    public static int staticAdd(int a, int b) { return a + b; }
    public static String staticEcho(String text) { return text; }
    public static String staticNullText() { return null; }
    public static byte[] staticBytes(int count) {
        byte[] out = new byte[count];
        for (int i = 0; i < count; i++)
            out[i] = (byte) i;
        return out;
    }
    public static byte[] staticNullBytes() { return null; }
    public static String staticDescribe(boolean z, byte b, char c, short s, int i, long j, float f, double d) {
        return z + "," + b + "," + (int) c + "," + s + "," + i + "," + j + "," + f + "," + d;
    }

    public static volatile boolean pauseStarted;
    public static volatile boolean pauseFinished;

    /** Marks its start, sleeps, marks its end: other threads can watch a call in progress. */
    public static void pause(int ms) throws InterruptedException {
        pauseFinished = false;
        pauseStarted = true;
        Thread.sleep(ms);
        pauseFinished = true;
    }

    public static void staticFailVoid() { throw new IllegalStateException("static void failed"); }
    public static boolean staticFailBoolean() { throw new IllegalStateException("static boolean failed"); }
    public static int staticFailInt() { throw new IllegalStateException("static int failed"); }
    public static String staticFailString() { throw new IllegalStateException("static string failed"); }
    public static byte[] staticFailBytes() { throw new IllegalStateException("static bytes failed"); }
}
