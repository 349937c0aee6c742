package com.vornix.androidhost;

/** Loads a native library the way an Android application does, so that the VM calls its JNI_OnLoad. */
public final class Boot {
    private Boot() {}

    public static void load(String path) {
        System.load(path);
    }

    public static void collectGarbage() {
        System.gc();
        System.runFinalization();
    }
}
