// A libgstreamer-1.0.so.0 that holds nothing: with it first on the library
// path, the "video" extra cannot load, as on a machine without GStreamer.
extern "C" int vt_hidden_gstreamer() { return 0; }
