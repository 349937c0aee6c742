package com.vornix.player;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** Loads Java-side native libraries by name for the add-in; counts the calls for tests. */
public final class PLibLoader {
    private static final Map<String, Integer> loadCalls = new HashMap<>();
    private static final List<String> delayed = new ArrayList<>();

    private PLibLoader() {}

    public static boolean staticLoad(String name) {
        synchronized (PLibLoader.class) {
            loadCalls.merge(String.valueOf(name), 1, Integer::sum);
        }
        try {
            System.loadLibrary(name);
            return true;
        } catch (UnsatisfiedLinkError | NullPointerException e) {
            return false;
        }
    }

    public static synchronized void registerForDelayedLoad(String name) {
        delayed.add(name);
    }

    /** Loads every library registered for later, in order; answers how many loaded. */
    public static int loadDelayed() {
        List<String> names;
        synchronized (PLibLoader.class) {
            names = new ArrayList<>(delayed);
            delayed.clear();
        }
        int loaded = 0;
        for (String name : names)
            if (staticLoad(name))
                loaded++;
        return loaded;
    }

    public static synchronized int loadCalls(String name) {
        return loadCalls.getOrDefault(name, 0);
    }

    public static synchronized int delayedCalls(String name) {
        int n = 0;
        for (String d : delayed)
            if (d.equals(name))
                n++;
        return n;
    }
}
