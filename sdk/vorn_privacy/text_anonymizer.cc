/*
 * Replaces the spans an analyser reports with numbered placeholders, and puts values back into
 * text that holds such placeholders. anonymize() turns code-point offsets into byte offsets, drops
 * unusable spans, settles overlaps and then rebuilds the text from left to right, asking
 * placeholder() for each name. mapping_ grows over all calls on one object, so a value met again
 * under the same type keeps its placeholder. restore_placeholders() uses no object: it builds a
 * trie from the mapping it is given and scans the text once.
 */
#include "vorn_privacy/text_anonymizer.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_privacy {

TextAnonymizer::TextAnonymizer(std::shared_ptr<const BaseTextAnalyzer> text_analyzer)
    : analyzer_(std::move(text_analyzer)) {
  if (!analyzer_) throw vorn_tessary::TypeError("TextAnonymizer needs a text analyzer");
}

// Numbers run per type from 1: after two PERSON values a third gets <PERSON_3>. The returned
// reference points into mapping_, so use it before the next call, which may move the entries.
const std::string& TextAnonymizer::placeholder(const std::string& type, const std::string& value) {
  auto group = std::find_if(mapping_.begin(), mapping_.end(), [&](const auto& g) { return g.first == type; });
  if (group == mapping_.end()) {
    mapping_.emplace_back(type, std::vector<std::pair<std::string, std::string>>());
    group = mapping_.end() - 1;
  }
  for (const auto& [p, v] : group->second) {
    if (v == value) return p;
  }
  group->second.emplace_back("<" + type + "_" + std::to_string(group->second.size() + 1) + ">", value);
  return group->second.back().first;
}

std::string TextAnonymizer::anonymize(const std::string& text, const std::string& language,
                                      const std::optional<std::vector<std::string>>& entities) {
  std::vector<AnalyzerResult> spans = analyzer_->analyze(text, language, entities);
  // Byte offset of each code point (and of the end).
  std::vector<size_t> at;
  // For "Señora" the offsets are 0, 1, 2, 4, 5, 6 and the end 7, so a length of 6 code points.
  at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    at.push_back(i);
    vorn_tessary::next_code_point(text, i);
  }
  at.push_back(text.size());
  const long length = static_cast<long>(at.size()) - 1;
  // Must come before the offsets index `at`. An end equal to the length is fine, as `at` holds an
  // entry for it.
  std::erase_if(spans, [&](const AnalyzerResult& r) {
    return r.start < 0 || r.end > length || r.start >= r.end || r.entity_type.empty();
  });
  std::stable_sort(spans.begin(), spans.end(), [](const AnalyzerResult& a, const AnalyzerResult& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    return a.start < b.start;
  });
  std::vector<AnalyzerResult> kept;
  for (const AnalyzerResult& r : spans) {
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const AnalyzerResult& k) {
      return r.start < k.end && k.start < r.end;
    });
    if (!overlaps) kept.push_back(r);
  }
  // The copy below needs rising starts, or `begin - copied` would wrap around. It also makes new
  // placeholders number in reading order.
  std::sort(kept.begin(), kept.end(),
            [](const AnalyzerResult& a, const AnalyzerResult& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const AnalyzerResult& r : kept) {
    const size_t begin = at[static_cast<size_t>(r.start)], end = at[static_cast<size_t>(r.end)];
    out.append(text, copied, begin - copied);
    out += placeholder(r.entity_type, text.substr(begin, end - begin));
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

namespace {

// A byte trie over the keys: children by byte, and the key ending here.
struct Trie {
  struct Node {
    std::map<unsigned char, size_t> next;
    long key = -1;
  };
  // Children are held as indices, not pointers, since adding a node may move the whole vector.
  std::vector<Node> nodes{Node{}};

  void add(std::string_view key, long index) {
    size_t n = 0;
    for (unsigned char c : key) {
      auto it = nodes[n].next.find(c);
      if (it == nodes[n].next.end()) {
        nodes.push_back(Node{});
        it = nodes[n].next.emplace(c, nodes.size() - 1).first;
      }
      n = it->second;
    }
    if (nodes[n].key < 0) nodes[n].key = index;  // a repeated key keeps its first value
  }
  // The key of the longest match at `text[i...]` and its length, or -1.
  std::pair<long, size_t> longest(std::string_view text, size_t i) const {
    // Walks on past a match in case a longer key follows. With keys "ab" and "abcd", the text
    // "abce" fails at "e" and answers "ab" with length 2.
    std::pair<long, size_t> best{-1, 0};
    size_t n = 0;
    for (size_t j = i; j < text.size(); ++j) {
      auto it = nodes[n].next.find(static_cast<unsigned char>(text[j]));
      if (it == nodes[n].next.end()) break;
      n = it->second;
      if (nodes[n].key >= 0) best = {nodes[n].key, j + 1 - i};
    }
    return best;
  }
};

}  // namespace

std::string restore_placeholders(std::string_view text,
                                 const std::vector<std::pair<std::string, std::string>>& mapping,
                                 size_t* found) {
  Trie trie;
  for (size_t k = 0; k < mapping.size(); ++k) trie.add(mapping[k].first, static_cast<long>(k));
  std::vector<bool> seen(mapping.size(), false);
  size_t distinct = 0;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [key, length] = trie.longest(text, i);
    if (key < 0) {
      out += text[i++];
      continue;
    }
    out += mapping[static_cast<size_t>(key)].second;
    if (!seen[static_cast<size_t>(key)]) {
      seen[static_cast<size_t>(key)] = true;
      ++distinct;
    }
    // Skips the key in the input; the inserted value is only in `out`, so it is never matched.
    i += length;
  }
  if (found) *found = distinct;
  return out;
}

}  // namespace vorn_privacy
