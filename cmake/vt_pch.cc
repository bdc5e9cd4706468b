// Holds the precompiled header that every library and test target reuses.
