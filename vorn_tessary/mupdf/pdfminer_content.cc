/*
 * Splits a PDF content stream into operands and operator keywords, handed out one at a time.
 * next() pulls tokens from token() and collects the contents of open brackets in frames_; a closed
 * container moves into its parent frame or, at the top level, into ready_, which next() empties
 * before it reads on. The lexer and the inline-image skipper share the position at_, so image data
 * must be skipped right after its "ID" token. Containers still open when the data ends are not
 * returned.
 */
#include "vorn_tessary/mupdf/pdfminer_content.h"

#include <charconv>

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

// Bounds on what a hostile stream can make the parser hold: brackets nested
// deeper open no new level, and an open array, dictionary or inline image
// keeps its first items only.
constexpr size_t kMaxNesting = 1024;
constexpr size_t kMaxItems = 1 << 20;

// Python's bytes.isspace() / \s in a bytes pattern.
bool content_space(char c) {
  // NUL is not in this set: token() skips it between tokens, but inside a name or keyword it is an
  // ordinary character.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool content_digit(char c) { return c >= '0' && c <= '9'; }
bool content_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool content_hex(char c) { return content_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int content_hex_value(char c) {
  if (content_digit(c)) return c - '0';
  // Setting bit 0x20 lowers the case, so 'B' and 'b' both give 11. The caller must have checked
  // content_hex() first.
  return (c | 0x20) - 'a' + 10;
}
// Where a name or a keyword ends.
bool ends_word(char c) {
  switch (c) {
    case '#':
    case '/':
    case '%':
    case '[':
    case ']':
    case '(':
    case ')':
    case '<':
    case '>':
    case '{':
    case '}':
      return true;
    default:
      return content_space(c);
  }
}

// Python's float() of "[+-]digits[.digits]" as the lexer cuts it; false
// where Python raises ("-", "+.", ".").
bool read_decimal(std::string_view text, double& out) {
  // std::from_chars takes a leading minus but no plus.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  bool digit = false;
  for (char c : text) digit = digit || content_digit(c);
  if (!digit) return false;
  std::string buf(text);
  // Brings the text to a plain form: "-.5" becomes "-0.5", ".5" becomes "0.5" and "5." becomes
  // "5".
  if (buf.size() > 1 && buf[0] == '-' && buf[1] == '.') buf.insert(1, "0");
  if (!buf.empty() && buf[0] == '.') buf.insert(0, "0");
  if (!buf.empty() && buf.back() == '.') buf.pop_back();
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), out);
  // A value out of range for a double fails here too, and token() then drops the number.
  return ec == std::errc() && end == buf.data() + buf.size();
}

}  // namespace

// Items alternate between key and value, and the first matching key wins. The pointer leads into
// items, so it lasts only until they are changed or moved.
const ContentObject* ContentObject::get(std::string_view key) const {
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].kind == kName && items[i].text == key) return &items[i + 1];
  return nullptr;
}

// Only kObject comes with a filled-in object; for a bracket token the caller must not rely on
// `out`. On return at_ stands just behind the token.
ContentParser::Token ContentParser::token(ContentObject& out) {
  const size_t n = s_.size();
  while (at_ < n) {
    char c = s_[at_];
    if (content_space(c) || c == '\0') {
      ++at_;
      continue;
    }
    if (c == '%') {
      while (at_ < n && s_[at_] != '\r' && s_[at_] != '\n') ++at_;
      continue;
    }
    out.items.clear();
    out.text.clear();
    if (c == '/') {
      ++at_;
      out.kind = ContentObject::kName;
      while (at_ < n && !ends_word(s_[at_]) && s_[at_] != '#') out.text += s_[at_++];
      // Each '#' takes up to two hex digits, then plain characters follow: "/A#42C" gives "ABC". A
      // '#' without hex digits vanishes.
      while (at_ < n && s_[at_] == '#') {
        ++at_;
        int value = 0, digits = 0;
        while (at_ < n && digits < 2 && content_hex(s_[at_])) {
          value = value * 16 + content_hex_value(s_[at_++]);
          ++digits;
        }
        if (digits) out.text += static_cast<char>(value);
        while (at_ < n && !ends_word(s_[at_])) out.text += s_[at_++];
      }
      return Token::kObject;
    }
    if (c == '-' || c == '+' || c == '.' || content_digit(c)) {
      // The first character is consumed before any check, so a lone sign that is no number still
      // moves the lexer on: "--5" drops the first '-' and reads -5.
      size_t b = at_++;
      bool point = c == '.';
      while (at_ < n && content_digit(s_[at_])) ++at_;
      // A second point ends the number: "1.2.3" reads as 1.2 and then .3.
      if (!point && at_ < n && s_[at_] == '.') {
        point = true;
        ++at_;
        while (at_ < n && content_digit(s_[at_])) ++at_;
      }
      out.kind = ContentObject::kNumber;
      if (read_decimal(s_.substr(b, at_ - b), out.number)) {
        if (!point && out.number == 0) out.number = 0;  // int("-0") is 0
        return Token::kObject;
      }
      continue;
    }
    if (content_alpha(c)) {
      // Only the first character has to be a letter, so operators such as "T*" and "d0" stay
      // whole.
      size_t b = at_;
      while (at_ < n && !ends_word(s_[at_])) ++at_;
      std::string_view word = s_.substr(b, at_ - b);
      if (word == "true" || word == "false") {
        out.kind = ContentObject::kBool;
        out.number = word == "true";
      } else {
        out.kind = ContentObject::kKeyword;
        out.text.assign(word);
      }
      return Token::kObject;
    }
    if (c == '(') {
      ++at_;
      out.kind = ContentObject::kString;
      // Balanced brackets inside belong to the text: "(a(b)c)" gives "a(b)c", since only the ')'
      // that brings the depth to 0 ends the string.
      int depth = 1;
      while (at_ < n) {
        char d = s_[at_++];
        if (d == '\\') {
          if (at_ >= n) break;
          char e = s_[at_];
          if (e >= '0' && e <= '7') {
            int value = 0, digits = 0;
            // At most three octal digits: "\0053" is the byte 5 followed by the character "3".
            while (at_ < n && digits < 3 && s_[at_] >= '0' && s_[at_] <= '7') {
              value = value * 8 + (s_[at_++] - '0');
              ++digits;
            }
            // Three digits can exceed a byte: "\777" is 511 and is cut to 0xFF.
            out.text += static_cast<char>(value & 0xFF);
            continue;
          }
          ++at_;
          switch (e) {
            case 'n':
              out.text += '\n';
              break;
            case 'r':
              out.text += '\r';
              break;
            case 't':
              out.text += '\t';
              break;
            case 'b':
              out.text += '\b';
              break;
            case 'f':
              out.text += '\f';
              break;
            case '(':
              out.text += '(';
              break;
            case ')':
              out.text += ')';
              break;
            case '\\':
              out.text += '\\';
              break;
            case '\r':
              // An escaped CR LF pair counts as one line break, so the LF must go as well or it
              // would end up in the text.
              if (at_ < n && s_[at_] == '\n') ++at_;
              break;
            default:
              break;  // an unknown escape and a line break vanish
          }
          continue;
        }
        if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        }
        out.text += d;
      }
      // A string still open at the end of the data is no token.
      if (depth > 0) return Token::kEnd;
      return Token::kObject;
    }
    if (c == '<') {
      ++at_;
      if (at_ < n && s_[at_] == '<') {
        ++at_;
        return Token::kDictBegin;
      }
      out.kind = ContentObject::kString;
      std::string digits;
      // Stops in front of the closing '>' without consuming it; the '>' branch below passes over
      // it on a later call.
      while (at_ < n && (content_space(s_[at_]) || content_hex(s_[at_]))) {
        if (!content_space(s_[at_])) digits += s_[at_];
        ++at_;
      }
      // A last odd digit stands alone: "A" is 0x0A.
      for (size_t i = 0; i < digits.size(); i += 2) {
        int v = content_hex_value(digits[i]);
        if (i + 1 < digits.size()) v = v * 16 + content_hex_value(digits[i + 1]);
        out.text += static_cast<char>(v);
      }
      return Token::kObject;
    }
    if (c == '>') {
      ++at_;
      if (at_ < n && s_[at_] == '>') {
        ++at_;
        return Token::kDictEnd;
      }
      // A lone '>' is usually the end of a hex string. In "<41>>>" the first two are taken as the
      // dictionary's end and the third is skipped here, which gives the same objects.
      continue;
    }
    ++at_;
    switch (c) {
      case '[':
        return Token::kArrayBegin;
      case ']':
        return Token::kArrayEnd;
      case '{':
        return Token::kProcBegin;
      case '}':
        return Token::kProcEnd;
      default:
        // Makes one-character keywords of the rest, among them the text operators ' and ".
        out.kind = ContentObject::kKeyword;
        out.text.assign(1, c);
        return Token::kObject;
    }
  }
  return Token::kEnd;
}

// True means the object went to the caller. False means an open frame took it, or dropped it
// because the frame was full, and next() has to go on reading.
bool ContentParser::emit(ContentObject&& o, ContentObject& out) {
  if (!frames_.empty()) {
    if (frames_.back().items.size() < kMaxItems) frames_.back().items.push_back(std::move(o));
    return false;
  }
  out = std::move(o);
  return true;
}

// In "[1 >> 2]" the stray ">>" changes nothing and the array holds 1 and 2.
void ContentParser::end_frame(ContentObject::Kind kind) {
  // A closing bracket of another kind than the open one is ignored.
  if (frames_.empty() || frames_.back().kind != kind) return;
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  ContentObject o;
  o.kind = kind;
  // A last key without a value is dropped, so a dictionary's items stay in pairs as get() expects.
  if (kind == ContentObject::kDict && f.items.size() % 2 != 0) f.items.pop_back();
  o.items = std::move(f.items);
  if (frames_.empty())
    ready_.push_back(std::move(o));
  else
    frames_.back().items.push_back(std::move(o));
}

void ContentParser::read_inline_data(const ContentObject& dict) {
  // The data starts one byte after "ID" and ends at the "EI" (or "~>" for
  // ASCII85 data) that is followed by one white-space byte.
  std::string_view target = "EI";
  if (const ContentObject* f = dict.get("F")) {
    // F may be one filter name or an array; the first filter is the one applied to the raw bytes,
    // so it decides how the data ends.
    const ContentObject* first = f->kind == ContentObject::kArray && !f->items.empty() ? &f->items[0] : f;
    if (first->kind == ContentObject::kName && (first->text == "A85" || first->text == "ASCII85Decode"))
      target = "~>";
  }
  // Clamped for an "ID" that is the very end of the data.
  at_ = std::min(at_ + 1, s_.size());
  size_t i = 0;
  while (at_ < s_.size()) {
    char c = s_[at_++];
    // i counts the matched characters of the target; after a full match the next byte decides.
    // "EIx" is data and the search starts over, while "EI " ends it with the space consumed. A
    // mismatching 'E' may itself begin a match, as in "EEI ". Without an end mark the rest of the
    // stream is skipped.
    if (i == target.size()) {
      if (content_space(c)) return;
      i = c == target[0] ? 1 : 0;
    } else if (c == target[i]) {
      ++i;
    } else {
      i = c == target[0] ? 1 : 0;
    }
  }
}

bool ContentParser::next(ContentObject& out) {
  for (;;) {
    // One step can finish two objects, an inline image and its "EI", so the queue is emptied in
    // order before another token is read.
    if (ready_at_ < ready_.size()) {
      out = std::move(ready_[ready_at_++]);
      if (ready_at_ == ready_.size()) {
        ready_.clear();
        ready_at_ = 0;
      }
      return true;
    }
    ContentObject o;
    switch (token(o)) {
      case Token::kEnd:
        return false;
      case Token::kArrayBegin:
        // At the limit the bracket is passed over and what follows lands in the innermost open
        // frame.
        if (frames_.size() < kMaxNesting) frames_.push_back({ContentObject::kArray, {}});
        break;
      case Token::kDictBegin:
        if (frames_.size() < kMaxNesting) frames_.push_back({ContentObject::kDict, {}});
        break;
      case Token::kProcBegin:
        if (frames_.size() < kMaxNesting) frames_.push_back({ContentObject::kProc, {}});
        break;
      case Token::kArrayEnd:
        end_frame(ContentObject::kArray);
        break;
      case Token::kDictEnd:
        end_frame(ContentObject::kDict);
        break;
      case Token::kProcEnd:
        end_frame(ContentObject::kProc);
        break;
      case Token::kObject:
        // "BI" opens a frame that gathers the image's keys and values. No closing bracket matches
        // this kind; "ID" is what ends it.
        if (o.kind == ContentObject::kKeyword && o.text == "BI") {
          if (frames_.size() < kMaxNesting) frames_.push_back({ContentObject::kInlineImage, {}});
          break;
        }
        if (o.kind == ContentObject::kKeyword && o.text == "ID") {
          // An odd count, as in "BI /W 5 /H ID", discards the frame, and the bytes after it are
          // read as ordinary content.
          if (frames_.empty() || frames_.back().kind != ContentObject::kInlineImage ||
              frames_.back().items.size() % 2 != 0) {
            // pdfminer skips the image data only for a well-formed dictionary.
            if (!frames_.empty() && frames_.back().kind == ContentObject::kInlineImage) frames_.pop_back();
            break;
          }
          // Carries only the dictionary's items; the image bytes are skipped, not stored.
          ContentObject image;
          image.kind = ContentObject::kInlineImage;
          image.items = std::move(frames_.back().items);
          frames_.pop_back();
          bool ascii85 = false;
          // Has to come before the next token is read, as at_ still stands right behind "ID", and
          // after the items have moved into the image, where the filter is looked up.
          read_inline_data(image);
          if (const ContentObject* f = image.get("F")) {
            const ContentObject* first =
                f->kind == ContentObject::kArray && !f->items.empty() ? &f->items[0] : f;
            ascii85 = first->kind == ContentObject::kName &&
                      (first->text == "A85" || first->text == "ASCII85Decode");
          }
          ContentObject ei;
          ei.kind = ContentObject::kKeyword;
          ei.text = "EI";
          if (frames_.empty()) {
            ready_.push_back(std::move(image));
            // The skipper has consumed the "EI", so it is put back as a keyword. ASCII85 data ends
            // at "~>" instead, which leaves the stream's own "EI" for the lexer; adding one here
            // would give two.
            if (!ascii85) ready_.push_back(std::move(ei));
          } else {
            frames_.back().items.push_back(std::move(image));
            if (!ascii85) frames_.back().items.push_back(std::move(ei));
          }
          break;
        }
        if (emit(std::move(o), out)) return true;
        break;
    }
  }
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
