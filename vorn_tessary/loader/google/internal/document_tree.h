// The parsed document the Google Docs loader walks: the project's JSON
// reader (base/json_reader.h, Python's rules) building a compact read-only
// tree, all nodes in one vector and all text in one buffer, instead of a
// Json tree of separately allocated maps, strings and lists. A document
// node is a JsonNode, a cheap handle into its tree.
//   DocumentTree tree(read_utf8_file(path));
//   for (JsonNode tab : tree.root().member("tabs")->items()) ...
// A tree is read-only after construction; lookups by member name may build
// an index the first time, so one tree serves one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader::google {

class DocumentTree;

class JsonNode {
 public:
  JsonNode(const DocumentTree* tree, uint32_t index) : tree_(tree), index_(index) {}

  bool is_null() const;
  bool is_bool() const;
  bool is_integer() const;  // an integer within 64 bits
  bool is_string() const;
  bool is_array() const;
  bool is_object() const;
  // Python's name of the value's type ("dict", "list", "str", ...).
  const char* type_name() const;
  // Python's truth value.
  bool truthy() const;

  // The text of a string.
  std::string_view str() const;
  // The value of an integer or boolean (true is 1).
  int64_t integer() const;

  // The value of member `name` of an object (the last one when the name is
  // repeated, as the reader keeps it), or none.
  std::optional<JsonNode> member(std::string_view name) const;
  // The number of items of an array or members of an object.
  size_t size() const;

  // The items of an array, in order.
  class Iterator {
   public:
    Iterator(const DocumentTree* tree, uint32_t index) : tree_(tree), index_(index) {}
    JsonNode operator*() const { return JsonNode(tree_, index_); }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const DocumentTree* tree_;
    uint32_t index_;
  };
  struct Items {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  Items items() const;

  // The value as a Json value, as the reader would have made it.
  Json to_json() const;

 private:
  friend class DocumentTree;
  const DocumentTree* tree_;
  uint32_t index_;
};

class DocumentTree {
 public:
  // Parses `text` (UTF-8) by Python's json rules. Raises JSONDecodeError
  // (a ValueError) for bad JSON or a byte-order mark, RecursionError past
  // 1,000 levels.
  explicit DocumentTree(std::string_view text);
  DocumentTree(const DocumentTree&) = delete;
  DocumentTree& operator=(const DocumentTree&) = delete;

  JsonNode root() const { return JsonNode(this, root_); }
  // Values for the defaults of lenient reading.
  JsonNode empty_object() const { return JsonNode(this, kEmptyObject); }
  JsonNode empty_array() const { return JsonNode(this, kEmptyArray); }
  JsonNode empty_string() const { return JsonNode(this, kEmptyString); }
  JsonNode none() const { return JsonNode(this, kNone); }
  JsonNode zero() const { return JsonNode(this, kZero); }
  JsonNode one() const { return JsonNode(this, kOne); }

  enum Type : uint8_t { kNullType, kFalse, kTrue, kInt, kUint, kBig, kFloat, kString, kArray, kObject };
  static constexpr uint32_t kNoNode = UINT32_MAX;

  struct Node {
    Type type = kNullType;
    uint32_t next = kNoNode;  // the next item or member of the parent
    uint64_t key_at = 0;      // a member's name in the text buffer
    uint32_t key_size = 0;
    uint32_t count = 0;  // items or members of a container
    union {
      int64_t i;
      uint64_t u;
      double d;
      struct {
        uint64_t at;
        uint64_t size;
      } s;  // a string's (or big integer's digits') place in the text buffer
      struct {
        uint32_t first;
        uint32_t last;
      } c;  // a container's first and last child
    };
    Node() : s{0, 0} {}
  };

 private:
  friend class JsonNode;
  friend struct TreeBuilder;
  static constexpr uint32_t kEmptyObject = 0, kEmptyArray = 1, kEmptyString = 2, kNone = 3, kZero = 4,
                            kOne = 5;

  std::string_view text_of(uint64_t at, uint64_t size) const { return {text_.data() + at, size}; }
  std::optional<JsonNode> find(uint32_t object, std::string_view name) const;

  std::vector<Node> nodes_;
  std::string text_;
  uint32_t root_ = kNone;
  // Member indexes of the large objects looked up (maps keyed by id).
  mutable std::unordered_map<uint32_t, std::unordered_map<std::string_view, uint32_t>> indexes_;
};

}  // namespace vorn_tessary::loader::google
