/* A library with nothing in it, for the library loader's tests to load. */
int androidhost_probe_marker;
