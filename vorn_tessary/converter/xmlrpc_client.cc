/*
 * Turns a method name and its values into an XML-RPC request that is made while it is sent, and
 * turns the answer back into a value while it arrives. XmlRpcClient::call joins the two halves:
 * CallBody hands out the document buffer by buffer, AnswerSink passes the response's bytes to
 * AnswerReader, and value_of and decode_value map the finished Node tree to an XmlRpcValue.
 * encode_call and parse_response run the same halves without a connection. The tree may be taken
 * only after the last byte was fed, and a BinaryOut may already hold decoded bytes when a later
 * error is raised.
 */
#include "vorn_tessary/converter/xmlrpc_client.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::converter {
namespace {

// Keeps an error message short when it quotes the answer: 201 bytes of text become the first 200
// and "...".
std::string shown(std::string_view text) {
  return std::string(text.substr(0, 200)) + (text.size() > 200 ? "..." : "");
}

// Quotes stay as they are, because the text lands between tags and not in an attribute. Going byte
// by byte suits UTF-8, whose multi-byte sequences contain no ASCII bytes.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// A call document as it is sent: runs of text, each followed by the file
// (if any) whose base64 comes next.
struct CallPiece {
  std::string text;
  // Empty when no file follows the text.
  std::string path;
};

// Appends to the last piece. A file value ends that piece by naming its path and opens a new one,
// so a file parameter gives one piece ending in "<base64>" with the path set, and a next one
// starting with "</base64></value>".
void encode_value(std::vector<CallPiece>& pieces, const XmlRpcValue& v) {
  std::string& out = pieces.back().text;
  out += "<value>";
  switch (v.kind) {
    case XmlRpcValue::kNil:
      out += "<nil/>";
      break;
    case XmlRpcValue::kBool:
      out += v.boolean ? "<boolean>1</boolean>" : "<boolean>0</boolean>";
      break;
    case XmlRpcValue::kInt:
      out += "<int>" + std::to_string(v.integer) + "</int>";
      break;
    case XmlRpcValue::kDouble: {
      char buffer[64];
      // to_chars writes the shortest digits that read back as the same double, whatever the
      // locale: 0.5 becomes "0.5".
      auto r = std::to_chars(buffer, buffer + sizeof buffer, v.real);
      out += "<double>" + std::string(buffer, r.ptr) + "</double>";
      break;
    }
    case XmlRpcValue::kString:
      out += "<string>";
      escape_into(out, v.text);
      out += "</string>";
      break;
    case XmlRpcValue::kBinary:
      if (v.path.empty()) {
        out += "<base64>" + base64_encode(v.text) + "</base64>";
      } else {
        out += "<base64>";
        pieces.back().path = v.path;
        // This may reallocate the vector and leave `out` dangling, so later appends go through
        // pieces.back().
        pieces.push_back({"</base64>", {}});
      }
      break;
    case XmlRpcValue::kArray:
      out += "<array><data>";
      for (const auto& item : v.items) encode_value(pieces, item);
      pieces.back().text += "</data></array>";
      break;
    case XmlRpcValue::kStruct:
      out += "<struct>";
      for (const auto& m : v.members) {
        // The last piece is looked up again at each step, since a file among the earlier members
        // has started a new one.
        pieces.back().text += "<member><name>";
        escape_into(pieces.back().text, m.name);
        pieces.back().text += "</name>";
        encode_value(pieces, m.value);
        pieces.back().text += "</member>";
      }
      pieces.back().text += "</struct>";
      break;
  }
  pieces.back().text += "</value>";
}

// The call document as a request body: text pieces sent as they are, files
// read and base64-encoded a block at a time, so a file is never held whole.
class CallBody : public BodySource {
 public:
  // Builds all the text and measures each file up front, so size() is known before the first byte
  // is sent and a missing file raises OSError here.
  CallBody(std::string_view method, const std::vector<XmlRpcValue>& params) {
    pieces_.push_back({"<?xml version='1.0'?>\n<methodCall><methodName>", {}});
    escape_into(pieces_.back().text, method);
    pieces_.back().text += "</methodName><params>";
    for (const auto& p : params) {
      pieces_.back().text += "<param>";
      encode_value(pieces_, p);
      pieces_.back().text += "</param>";
    }
    pieces_.back().text += "</params></methodCall>\n";
    for (auto& piece : pieces_) {
      size_ += piece.text.size();
      // Pieces without a file get no entry, so file_sizes_ is indexed by file and not by piece.
      if (piece.path.empty()) continue;
      struct stat st;
      if (::stat(piece.path.c_str(), &st) != 0) {
        throw OSError("cannot read " + piece.path + ": " + std::strerror(errno));
      }
      file_sizes_.push_back(static_cast<uint64_t>(st.st_size));
      // Base64 makes 4 characters of each group of 3 bytes, the last group padded: 4 bytes give (4
      // + 2) / 3 * 4 = 8, and an empty file gives 0.
      size_ += (static_cast<size_t>(st.st_size) + 2) / 3 * 4;
    }
  }
  // Closes the file left open when a transfer ends partway through it.
  ~CallBody() override { close_file(); }

  size_t size() const override { return size_; }

  // Fills the buffer across piece and block borders, so a count below `capacity` means the end of
  // the document.
  size_t read(char* buffer, size_t capacity) override {
    size_t n = 0;
    while (n < capacity) {
      if (at_ == pending_.size()) {
        if (!refill()) break;
        continue;
      }
      const size_t take = std::min(capacity - n, pending_.size() - at_);
      std::memcpy(buffer + n, pending_.data() + at_, take);
      at_ += take;
      n += take;
    }
    return n;
  }

  // Starts again at the first byte. The texts were copied out and not consumed, but the sizes stay
  // those of the constructor, so a file whose length has changed since still fails.
  void rewind() override {
    close_file();
    piece_ = 0;
    file_index_ = 0;
    in_file_ = false;
    pending_.clear();
    at_ = 0;
  }

 private:
  // Raw bytes encoded at a time (a multiple of 3, so the blocks' base64
  // joins into the file's).
  static constexpr size_t kBlock = 3 * 65536;

  // Puts the next bytes to send in `pending_`; false at the end.
  bool refill() {
    pending_.clear();
    at_ = 0;
    for (;;) {
      if (piece_ >= pieces_.size()) return false;
      CallPiece& piece = pieces_[piece_];
      // The first visit to a piece hands out its text, later visits its file's blocks. The flag is
      // set even for a piece without a file, which then falls through to the next piece.
      if (!in_file_) {
        in_file_ = true;
        if (!piece.text.empty()) {
          pending_.assign(piece.text);
          return true;
        }
      }
      if (!piece.path.empty() && read_file_block(piece.path)) return true;
      ++piece_;
      in_file_ = false;
    }
  }

  // Encodes the next block of the piece's file into `pending_`; false once
  // the file has been sent whole.
  bool read_file_block(const std::string& path) {
    // The size measured by the constructor is binding, because size() already counts it.
    const uint64_t want = file_sizes_[file_index_];
    if (!file_) {
      file_ = std::fopen(path.c_str(), "rb");
      if (!file_) throw OSError("cannot open " + path + ": " + std::strerror(errno));
      file_read_ = 0;
    }
    // Tested before reading, so an empty file is opened, checked for growth and passed over
    // without an empty block.
    if (file_read_ == want) {
      // The length was announced: a file that grew since is not sent.
      if (std::fgetc(file_) != EOF) throw OSError(path + " changed while it was sent");
      close_file();
      ++file_index_;
      return false;
    }
    // Only the last block may be shorter, and so only it can carry padding: 200000 bytes go as
    // 196608 and then 3392.
    raw_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, want - file_read_)));
    const size_t got = std::fread(raw_.data(), 1, raw_.size(), file_);
    // A short read is either an I/O error or a file that shrank after it was measured; ferror
    // tells them apart.
    if (got != raw_.size()) {
      if (std::ferror(file_)) throw OSError("cannot read " + path + ": " + std::strerror(errno));
      throw OSError(path + " changed while it was sent");
    }
    file_read_ += got;
    pending_ = base64_encode(raw_);
    return true;
  }

  // Clearing the pointer makes a second call harmless and has read_file_block open the next file
  // afresh.
  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  std::vector<CallPiece> pieces_;
  // One entry for each piece with a path, in the order of the pieces.
  std::vector<uint64_t> file_sizes_;
  size_t size_ = 0;
  size_t piece_ = 0;       // the piece being sent
  size_t file_index_ = 0;  // its file's place in file_sizes_
  bool in_file_ = false;   // the piece's text has been sent
  std::FILE* file_ = nullptr;
  // Raw bytes of the open file encoded so far, set back to 0 when a file is opened.
  uint64_t file_read_ = 0;
  std::string raw_;
  // The bytes from `at_` to its end are still to be handed out.
  std::string pending_;
  size_t at_ = 0;
};

// The answer as a tree of elements with their character data.
struct Node {
  std::string name;
  // The character data directly inside the element, joined across its children; stays empty when
  // `streamed`.
  std::string text;
  bool streamed = false;  // a base64 value decoded into the BinaryOut
  std::vector<std::unique_ptr<Node>> children;
};

// Reads an answer fed in pieces into a tree, with libxml2's push parser: no
// DTD (a DOCTYPE refuses the answer), no entity but the predefined five, no
// network, at most kMaxDepth levels of elements. With a BinaryOut, the
// base64 of an answer that is one value goes there as it is decoded.
class AnswerReader {
 public:
  explicit AnswerReader(BinaryOut* binary_out) : binary_out_(binary_out) {
    xmlSAXHandler sax{};
    // Without this mark libxml2 treats the handler as a SAX1 one and does not call the two Ns
    // callbacks.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &AnswerReader::on_start;
    sax.endElementNs = &AnswerReader::on_end;
    sax.characters = &AnswerReader::on_text;
    sax.cdataBlock = &AnswerReader::on_text;
    sax.internalSubset = &AnswerReader::on_doctype;
    sax.externalSubset = &AnswerReader::on_doctype;
    sax.entityDecl = &AnswerReader::on_entity_decl;
    sax.getEntity = &AnswerReader::on_get_entity;
    sax.reference = &AnswerReader::on_reference;
    sax.serror = &AnswerReader::on_error;
    // The handler table is copied, so the local may go; `this` is kept as the context of each
    // callback.
    ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, "answer.xml");
    if (!ctxt_) throw XmlRpcResponseError("the XML-RPC answer cannot be read");
    // Our own byte cap and depth limit bound the answer, so libxml2's size
    // limits (which would stop a file-sized base64 value) are lifted.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  }
  ~AnswerReader() {
    if (ctxt_) xmlFreeParserCtxt(ctxt_);
  }
  // libxml2 holds the address of this object, so a copy's callbacks would reach the original, and
  // both would free the same context.
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // xmlParseChunk takes an int length, so larger input is cut into slices of 1 MiB, and an error
  // surfaces after the slice that caused it.
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min<size_t>(bytes.size(), 1 << 20);
      parse(bytes.data(), static_cast<int>(n), false);
      bytes.remove_prefix(n);
    }
  }

  // The whole answer's tree, once every byte has been fed.
  std::unique_ptr<Node> finish() {
    // The closing call makes libxml2 report an answer that broke off. The tree is moved out, so
    // this works once per reader.
    parse(nullptr, 0, true);
    if (!ctxt_->wellFormed || !root_ || !open_.empty()) {
      throw XmlRpcResponseError("the XML-RPC answer is not well-formed XML");
    }
    return std::move(root_);
  }

 private:
  // Exceptions must not unwind through libxml2's C frames, so callbacks store them in `error_` and
  // they are rethrown here, once the library has returned. The result code is not used, since
  // malformed XML shows in finish().
  void parse(const char* data, int size, bool last) {
    xmlParseChunk(ctxt_, data, size, last ? 1 : 0);
    if (error_) std::rethrow_exception(error_);
  }

  // Stops the parse; the pending feed() or finish() raises `error`.
  void fail(std::exception_ptr error) {
    // The first error wins; later callbacks see it and return early.
    if (!error_) error_ = std::move(error);
    xmlStopParser(ctxt_);
  }
  void fail(const std::string& message) { fail(std::make_exception_ptr(XmlRpcResponseError(message))); }

  static AnswerReader& self(void* ctx) { return *static_cast<AnswerReader*>(ctx); }

  // Links each new element under the innermost open one. Nodes are held by unique_ptr, so the raw
  // pointers in `open_` stay valid while the child vectors grow.
  static void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int, int, const xmlChar**) {
    AnswerReader& r = self(ctx);
    if (r.error_) return;
    // Checked before the element is added: with 64 already open, the 65th is refused. This also
    // bounds the recursion of decode_value.
    if (static_cast<int>(r.open_.size()) >= kMaxDepth) {
      return r.fail("the XML-RPC answer is nested deeper than " + std::to_string(kMaxDepth) + " elements");
    }
    auto node = std::make_unique<Node>();
    node->name = reinterpret_cast<const char*>(localname);
    Node* raw = node.get();
    if (r.open_.empty()) {
      if (r.root_) return r.fail("the XML-RPC answer is not well-formed XML");
      r.root_ = std::move(node);
    } else {
      r.open_.back()->children.push_back(std::move(node));
    }
    r.open_.push_back(raw);
    // methodResponse/params/param/value/base64: the answer's one value.
    static const char* const kPath[] = {"methodResponse", "params", "param", "value", "base64"};
    // Level and names must both match. A base64 inside an array sits at level 8 and one in a fault
    // has other parents, so both are kept in the tree.
    raw->streamed = r.binary_out_ && r.open_.size() == 5;
    for (size_t i = 0; raw->streamed && i < 5; ++i) raw->streamed = r.open_[i]->name == kPath[i];
  }

  static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    AnswerReader& r = self(ctx);
    if (r.error_ || r.open_.empty()) return;
    // The decoder learns only here that no more characters come, so a value ending in the middle
    // of a group is refused now.
    if (r.open_.back()->streamed) {
      try {
        r.decoder_.finish();
      } catch (const ValueError& e) {
        return r.fail(std::string("an XML-RPC base64 value does not decode: ") + e.what());
      }
    }
    r.open_.pop_back();
  }

  // libxml2 may split one run of text over several calls, so text is appended, and the decoder
  // carries an unfinished group from call to call.
  static void on_text(void* ctx, const xmlChar* text, int size) {
    AnswerReader& r = self(ctx);
    if (r.error_ || r.open_.empty()) return;
    const std::string_view chars(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    Node& node = *r.open_.back();
    if (!node.streamed) {
      node.text.append(chars);
      return;
    }
    r.decoded_.clear();
    try {
      r.decoder_.feed(chars, r.decoded_);
    } catch (const ValueError& e) {
      return r.fail(std::string("an XML-RPC base64 value does not decode: ") + e.what());
    }
    // A run may complete no group; the output is then not called.
    if (r.decoded_.empty()) return;
    // Whatever the output throws is kept as it is, so the caller gets its own exception type back.
    try {
      r.binary_out_->write(r.decoded_);
    } catch (...) {
      r.fail(std::current_exception());
    }
  }

  // Serves both subset callbacks and stops the parse at the declaration, before an entity declared
  // there can be expanded.
  static void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    self(ctx).fail("the XML-RPC answer declares a document type");
  }
  static void on_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    self(ctx).fail("the XML-RPC answer uses an entity");
  }
  // A name outside the predefined ones gives null, which libxml2 takes as an undeclared entity.
  static xmlEntityPtr on_get_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
  static void on_reference(void* ctx, const xmlChar*) { self(ctx).fail("the XML-RPC answer uses an entity"); }
  static void on_error(void*, xmlErrorPtr) {}  // a malformed answer shows in wellFormed

  xmlParserCtxtPtr ctxt_ = nullptr;
  BinaryOut* binary_out_;
  std::unique_ptr<Node> root_;
  // The path from the root to the innermost open element; the nodes belong to `root_`.
  std::vector<Node*> open_;
  Base64Decoder decoder_;
  std::string decoded_;
  std::exception_ptr error_;
};

// Gives the one child called `name` and throws on a missing, repeated or foreign child, so the
// result is never null. It points into the tree and lives as long as that.
const Node* only_child(const Node& node, std::string_view name) {
  const Node* found = nullptr;
  for (const auto& child : node.children) {
    if (child->name != name || found) {
      throw XmlRpcResponseError("unexpected <" + child->name + "> in <" + node.name + ">");
    }
    found = child.get();
  }
  if (!found) throw XmlRpcResponseError("<" + node.name + "> lacks <" + std::string(name) + ">");
  return found;
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// from_chars accepts a minus but no plus and no blanks, hence the two steps before it. " -7 "
// gives -7, while "12x" and a number beyond 64 bits are refused.
int64_t parse_int(std::string_view text) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw XmlRpcResponseError("not an XML-RPC integer: " + shown(text));
  }
  return v;
}

// Calls itself for the items of arrays and the members of structs; the reader's depth limit keeps
// that shallow.
XmlRpcValue decode_value(const Node& value_node) {
  XmlRpcValue v;
  if (value_node.children.empty()) {  // a bare <value> holds a string
    v.kind = XmlRpcValue::kString;
    v.text = value_node.text;
    return v;
  }
  if (value_node.children.size() > 1) throw XmlRpcResponseError("a <value> holds several values");
  // Text of the <value> beside its typed element, such as line breaks, is passed over.
  const Node& typed = *value_node.children.front();
  const std::string& type = typed.name;
  // A date stays the text the server sent.
  if (type == "string" || type == "dateTime.iso8601") {
    v.kind = XmlRpcValue::kString;
    v.text = typed.text;
  } else if (type == "int" || type == "i4" || type == "i8") {
    v.kind = XmlRpcValue::kInt;
    v.integer = parse_int(typed.text);
  } else if (type == "boolean") {
    std::string_view s = trimmed(typed.text);
    if (s != "0" && s != "1") throw XmlRpcResponseError("not an XML-RPC boolean: " + shown(s));
    v.kind = XmlRpcValue::kBool;
    v.boolean = s == "1";
  } else if (type == "double") {
    std::string s(trimmed(typed.text));
    char* end = nullptr;
    v.real = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end must be reached: "1.5x" is
    // refused.
    if (s.empty() || end != s.c_str() + s.size()) {
      throw XmlRpcResponseError("not an XML-RPC double: " + shown(s));
    }
    v.kind = XmlRpcValue::kDouble;
  } else if (type == "base64") {
    v.kind = XmlRpcValue::kBinary;
    // The bytes have already gone to the BinaryOut, so `text` stays empty.
    if (typed.streamed) return v;
    try {
      v.text = base64_decode(typed.text);
    } catch (const ValueError& e) {
      throw XmlRpcResponseError(std::string("an XML-RPC base64 value does not decode: ") + e.what());
    }
  } else if (type == "nil") {
    v.kind = XmlRpcValue::kNil;
  } else if (type == "array") {
    v.kind = XmlRpcValue::kArray;
    const Node* data = only_child(typed, "data");
    for (const auto& item : data->children) {
      if (item->name != "value") throw XmlRpcResponseError("unexpected <" + item->name + "> in <data>");
      v.items.push_back(decode_value(*item));
    }
  } else if (type == "struct") {
    v.kind = XmlRpcValue::kStruct;
    for (const auto& member : typed.children) {
      // The name must come first and the value second, with nothing else; the name's text is kept
      // untrimmed.
      if (member->name != "member" || member->children.size() != 2 || member->children[0]->name != "name" ||
          member->children[1]->name != "value") {
        throw XmlRpcResponseError("a <struct> member is not a <name> and a <value>");
      }
      v.members.push_back({member->children[0]->text, decode_value(*member->children[1])});
    }
  } else {
    throw XmlRpcResponseError("unknown XML-RPC type <" + type + ">");
  }
  return v;
}

// Declared early because parse_response calls it before the unnamed namespace is opened again for
// its definition.
XmlRpcValue value_of(const Node& root_node);

}  // namespace

XmlRpcValue XmlRpcValue::nil() { return {}; }

XmlRpcValue XmlRpcValue::string(std::string s) {
  XmlRpcValue v;
  v.kind = kString;
  v.text = std::move(s);
  return v;
}

XmlRpcValue XmlRpcValue::binary(std::string bytes) {
  XmlRpcValue v;
  v.kind = kBinary;
  v.text = std::move(bytes);
  return v;
}

XmlRpcValue XmlRpcValue::boolean_value(bool b) {
  XmlRpcValue v;
  v.kind = kBool;
  v.boolean = b;
  return v;
}

// The pointer leads into this value's own members, so it must not outlive them.
const XmlRpcValue* XmlRpcValue::member(std::string_view name) const {
  if (kind != kStruct) return nullptr;
  for (const auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// Reads the whole body at once, so here a file value's base64 is held in memory.
std::string encode_call(std::string_view method, const std::vector<XmlRpcValue>& params) {
  CallBody body(method, params);
  std::string out(body.size(), '\0');
  out.resize(body.read(out.data(), out.size()));
  return out;
}

// Keeps only the path; the file is first looked at when a CallBody is made. An empty path counts
// as no file and is encoded as the held bytes, here none.
XmlRpcValue XmlRpcValue::binary_file(std::string path) {
  XmlRpcValue v;
  v.kind = kBinary;
  v.path = std::move(path);
  return v;
}

XmlRpcValue parse_response(std::string_view document) {
  // With no BinaryOut, base64 is decoded into the value's `text`.
  AnswerReader reader(nullptr);
  reader.feed(document);
  return value_of(*reader.finish());
}

namespace {

// The value of the <methodResponse> whose tree is `root_node`.
XmlRpcValue value_of(const Node& root_node) {
  const Node* root = &root_node;
  if (root->name != "methodResponse" || root->children.size() != 1) {
    throw XmlRpcResponseError("the answer is not an XML-RPC <methodResponse>");
  }
  const Node& body = *root->children.front();
  if (body.name == "fault") {
    // The fault is decoded like an ordinary value. If it is no struct, member() gives null for
    // both names and the check below refuses it.
    XmlRpcValue fault = decode_value(*only_child(body, "value"));
    const XmlRpcValue* code = fault.member("faultCode");
    const XmlRpcValue* text = fault.member("faultString");
    if (!code || code->kind != XmlRpcValue::kInt || !text || text->kind != XmlRpcValue::kString) {
      throw XmlRpcResponseError("an XML-RPC fault lacks its faultCode or faultString");
    }
    throw XmlRpcFault(code->integer, text->text);
  }
  if (body.name != "params") throw XmlRpcResponseError("unexpected <" + body.name + "> in the answer");
  const Node* param = only_child(body, "param");
  return decode_value(*only_child(*param, "value"));
}

// Feeds a 200 answer to the reader as it arrives; any other answer's body is
// dropped.
class AnswerSink : public BodySink {
 public:
  explicit AnswerSink(AnswerReader& reader) : reader_(reader) {}
  void begin(const HttpResponse& head) override { status = head.status; }
  void write(std::string_view bytes) override {
    // Bytes count only after begin() has set the status. An error page is not parsed, so it is
    // reported by its status and not as bad XML.
    if (status == 200) reader_.feed(bytes);
  }
  long status = 0;

 private:
  AnswerReader& reader_;
};

}  // namespace

XmlRpcClient::XmlRpcClient(std::string url, double timeout_seconds, size_t max_answer_bytes)
    : url_(std::move(url)), timeout_seconds_(timeout_seconds), max_answer_bytes_(max_answer_bytes) {}

// The body is built first, so an unreadable source fails before a connection is opened. The
// request only points to the body and the sink, which must therefore live until send() returns.
XmlRpcValue XmlRpcClient::call(std::string_view method, const std::vector<XmlRpcValue>& params,
                               BinaryOut* binary_out) const {
  CallBody body(method, params);
  AnswerReader reader(binary_out);
  AnswerSink sink(reader);
  HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", "text/xml"}};
  request.source = &body;
  request.sink = &sink;
  request.timeout_seconds = timeout_seconds_;
  // Connecting gets at most 10 seconds of the whole limit: 600 gives 10, and 5 gives 5.
  request.connect_timeout_seconds = std::min(timeout_seconds_, 10.0);
  request.max_body_bytes = max_answer_bytes_;
  try {
    HttpClient http;
    http.send(request);
  } catch (const HttpTransportError& e) {
    switch (e.kind()) {
      case HttpTransportError::kConnectTimeout:
      case HttpTransportError::kReadTimeout:
      case HttpTransportError::kBodyTimeout:
        throw TimeoutError(e.what());
      case HttpTransportError::kBodyTooLarge:
        throw XmlRpcResponseError("the XML-RPC answer is longer than " + std::to_string(max_answer_bytes_) +
                                  " bytes");
      default:
        throw ConnectionFailedError(e.what());
    }
  }
  // Must come before finish(): the reader was fed nothing for another status and would report
  // malformed XML instead.
  if (sink.status != 200) {
    throw XmlRpcProtocolError(redact_url(url_), sink.status, "HTTP status " + std::to_string(sink.status));
  }
  return value_of(*reader.finish());
}

}  // namespace vorn_tessary::converter
