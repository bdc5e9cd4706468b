// How the embedded store keeps a record's text, metadata and vector small
// on disk, and reads back exactly what was written.
//
// Text and metadata: a BLOB of one format byte, the text's length (LEB128)
// and a stream, when that is shorter than the text; otherwise (and in every
// row written before) the TEXT itself. The stream is an LZ4 block (format
// 5: metadata, with a fixed dictionary of the usual metadata keys as its
// prefix; format 6: prose, without it). Files written before also hold
// raw deflate primed with that dictionary (format 1), zstd frames over it
// (format 3) and zstd frames of longer prose without it or their content
// size (format 4).
// Readers take each of them.
//
// Vectors: float32 values, dense (4 bytes per dimension, a length that is a
// multiple of 4, as before) or, when most values are zero, sparse: one
// format byte, the dimension count and the count of non-zero values (u16
// each), their positions (u16 each) and their values (float32), all little
// endian, so its length is never a multiple of 4.
//
// The SQL functions vt_text(x) (the text of a packed or plain value),
// vt_pack(x) (a text packed as the store writes it) and vt_dims(x) (a
// vector's dimension count) let statements and triggers work on packed
// columns; register_packing_functions adds them to a connection.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn_datastore {

// Packs `text` into `out`; false (out untouched) when packing would not
// make it shorter.
bool pack_text(std::string_view text, std::string& out);
// The same for prose (a record's own text), which the metadata's
// dictionary does not help.
bool pack_prose(std::string_view text, std::string& out);
// The text of a packed value; raises OSError when it is damaged.
std::string unpack_text(const void* data, size_t size);
// Column `col` of the current row as text, packed or not ("" for NULL).
std::string column_text(sqlite3_stmt* stmt, int col);
// Binds `text` at `i`: packed into `scratch` (which must outlive the step)
// when that is shorter, else as TEXT. Both are bound without copying.
void bind_packed(sqlite3_stmt* stmt, int i, const std::string& text, std::string& scratch);

// Packs `v`; false (out untouched) when the sparse form is not shorter.
bool pack_vector(const float* v, size_t dims, std::string& out);
// A stored vector's dimension count (0 for a value that is no vector).
size_t vector_dims(const void* data, size_t size);
// Writes a stored vector of `dims` dimensions into `out` (dims floats).
void unpack_vector(const void* data, size_t size, size_t dims, float* out);

// Adds vt_text, vt_pack and vt_dims to `db`; raises OSError on failure.
void register_packing_functions(sqlite3* db);

}  // namespace vorn_datastore
