// How the embedded store's full-text index reads a text: the words a reader
// sees, whatever their compatibility form or case. A ligature glyph ("ﬁ",
// U+FB01) stands for its letters, full-width and other compatibility forms
// for the plain ones, default-ignorable characters (a soft hyphen, a
// zero-width space) vanish and case folds (NFKC_Casefold); the tokenizer
// then splits words (unicode61, diacritics removed) and stems them
// (porter), so "file" finds "files". The stored text stays as written:
// only what the index is fed, and a query's words, are folded.
//
// The SQL function vt_fulltext(x) (the folded text of a packed or plain
// value) lets the delete trigger feed the index what it was fed at the
// write; register_fulltext_function adds it to a connection.
#pragma once
#include <string>
#include <string_view>

struct sqlite3;

namespace vorn_datastore {

// The tokenizer clause of the full-text table.
inline constexpr const char* kFulltextTokenizer = "porter unicode61 remove_diacritics 2";

// `text` as the full-text index is fed it (ASCII text is returned as it
// is: the tokenizer folds its case).
std::string fulltext_form(std::string_view text);

// Adds vt_fulltext to `db`; raises OSError on failure.
void register_fulltext_function(sqlite3* db);

}  // namespace vorn_datastore
