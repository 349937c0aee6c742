package android.app;

/** Stand-in for the platform's Activity: the test host hands one out as the host's Activity. */
public class Activity {
    private static int made;

    public Activity() {
        synchronized (Activity.class) {
            made++;
        }
    }

    public static synchronized int madeCount() {
        return made;
    }
}
