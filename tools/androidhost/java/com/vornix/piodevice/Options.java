package com.vornix.piodevice;

import java.util.HashMap;
import java.util.Map;

/** The option string of a device's open: "timeout=5000;address=...;port=...;flags=...;". */
final class Options {
    final int timeout;
    final String address;
    final int port;
    final int flags;

    Options(String text) {
        Map<String, String> items = new HashMap<>();
        for (String item : String.valueOf(text).split(";")) {
            int eq = item.indexOf('=');
            if (eq > 0)
                items.put(item.substring(0, eq), item.substring(eq + 1));
        }
        timeout = number(items.get("timeout"), 5000);
        address = items.getOrDefault("address", "");
        port = number(items.get("port"), 0);
        flags = number(items.get("flags"), 0);
    }

    /** This run time stays on the loopback interface: any address but a loopback one, BROADCAST included, is refused. */
    static boolean isLoopback(String address) {
        return address.equals("127.0.0.1") || address.equals("::1") || address.equals("localhost");
    }

    private static int number(String text, int fallback) {
        try {
            return text == null ? fallback : Integer.parseInt(text.trim());
        } catch (NumberFormatException e) {
            return fallback;
        }
    }
}
