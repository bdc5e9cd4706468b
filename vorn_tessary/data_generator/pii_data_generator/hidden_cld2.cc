// A libcld2.so.0 that holds nothing: with it first on the library path, the
// "pii" extra cannot load, as on a machine without CLD2.
extern "C" int vt_hidden_cld2() { return 0; }
