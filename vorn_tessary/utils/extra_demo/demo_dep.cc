// The stand-in "system library" of the test-only extra.
extern "C" int vt_demo_dep_answer() { return 42; }
