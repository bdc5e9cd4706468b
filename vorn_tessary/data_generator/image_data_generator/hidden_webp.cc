// A libwebp.so.7 that holds nothing: with it first on the library path, the
// "image" extra cannot load, as on a machine without libwebp.
extern "C" int vt_hidden_webp() { return 0; }
