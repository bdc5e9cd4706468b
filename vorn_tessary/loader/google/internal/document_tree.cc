/*
 * Turns JSON text into linked nodes and answers questions about them. The constructor plants six
 * fixed nodes, then runs JsonReader over a TreeBuilder, whose value methods return node indexes
 * that push and set join to a parent. Afterwards the JsonNode methods use a node's type to decide
 * which union member to read, and walk children from c.first along next. Once built, the tree
 * changes only in find(), which fills indexes_.
 */
#include "vorn_tessary/loader/google/internal/document_tree.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/json_reader.h"

namespace vorn_tessary::loader::google {

using Tree = DocumentTree;

// Builds the nodes as the reader meets them; a container's children are
// linked in order through `next`.
struct TreeBuilder {
  using Value = uint32_t;
  Tree& t;

  // Returns an index because emplace_back may move the whole vector, which would leave a pointer
  // or reference to an earlier node dangling.
  uint32_t add(Tree::Type type) {
    t.nodes_.emplace_back().type = type;
    return static_cast<uint32_t>(t.nodes_.size() - 1);
  }
  uint32_t text(Tree::Type type, std::string_view s) {
    const uint32_t n = add(type);
    // The place is kept as an offset, taken before the append, since text_ may reallocate as it
    // grows.
    t.nodes_[n].s = {t.text_.size(), s.size()};
    t.text_.append(s);
    return n;
  }
  // Adds the child at the tail without walking the list. Linking 7 and then 9 to an empty parent
  // sets first and last to 7, then sets next of node 7 to 9 and last to 9. The reference p stays
  // valid because no node is added here.
  void link(uint32_t parent, uint32_t child) {
    Tree::Node& p = t.nodes_[parent];
    if (p.count++ == 0) {
      p.c.first = child;
    } else {
      t.nodes_[p.c.last].next = child;
    }
    p.c.last = child;
  }

  Value null() { return add(Tree::kNullType); }
  Value boolean(bool v) { return add(v ? Tree::kTrue : Tree::kFalse); }
  Value integer(int64_t v) {
    const uint32_t n = add(Tree::kInt);
    t.nodes_[n].i = v;
    return n;
  }
  Value unsigned_integer(uint64_t v) {
    const uint32_t n = add(Tree::kUint);
    t.nodes_[n].u = v;
    return n;
  }
  Value big_integer(std::string_view digits) { return text(Tree::kBig, digits); }
  Value floating(double v) {
    const uint32_t n = add(Tree::kFloat);
    t.nodes_[n].d = v;
    return n;
  }
  Value string(std::string_view v) { return text(Tree::kString, v); }
  Value array() { return container(Tree::kArray); }
  Value object() { return container(Tree::kObject); }
  Value container(Tree::Type type) {
    const uint32_t n = add(type);
    // Node's constructor starts the union as s{0, 0}. An empty container needs kNoNode instead,
    // because index 0 is a real node.
    t.nodes_[n].c = {Tree::kNoNode, Tree::kNoNode};
    return n;
  }
  void push(Value& array, Value&& v) { link(array, v); }
  // A repeated name stays repeated here; lookups take its last value and
  // to_json() the reader's form (first place, last value).
  void set(Value& object, std::string&& key, Value&& v) {
    // The name is stored on the value's own node, outside the union, so a string value can hold
    // both its text and its name.
    t.nodes_[v].key_at = t.text_.size();
    t.nodes_[v].key_size = static_cast<uint32_t>(key.size());
    t.text_.append(key);
    link(object, v);
  }
};

DocumentTree::DocumentTree(std::string_view text) {
  nodes_.reserve(text.size() / 16 + 8);
  text_.reserve(text.size() / 2);
  TreeBuilder b{*this};
  // These six calls must run first and in this order: their nodes get indexes 0 to 5, which the
  // constants named beside them assume.
  b.object();    // kEmptyObject
  b.array();     // kEmptyArray
  b.string("");  // kEmptyString
  b.null();      // kNone
  b.integer(0);  // kZero
  b.integer(1);  // kOne
  root_ = JsonReader<TreeBuilder>(text, b).parse_document();
}

std::optional<JsonNode> DocumentTree::find(uint32_t object, std::string_view name) const {
  const Node& o = nodes_[object];
  // Small objects are scanned; a large one (a map keyed by id) is indexed
  // once.
  if (o.count > 16) {
    // Node references and text views stay good here because nodes_ and text_ no longer grow after
    // construction; the index keys are views into text_. An object of 16 members is still scanned,
    // one of 17 is indexed.
    auto [it, made] = indexes_.try_emplace(object);
    if (made) {
      it->second.reserve(o.count);
      for (uint32_t c = o.c.first; c != kNoNode; c = nodes_[c].next) {
        // Assigning through [] lets a later member of the same name overwrite the earlier one, so
        // the last value wins as in the scan below.
        it->second[text_of(nodes_[c].key_at, nodes_[c].key_size)] = c;
      }
    }
    auto hit = it->second.find(name);
    if (hit == it->second.end()) return std::nullopt;
    return JsonNode(this, hit->second);
  }
  std::optional<JsonNode> found;
  // The scan runs to the end instead of stopping at a match, so that found ends up holding the
  // last of any repeated names.
  for (uint32_t c = o.count ? o.c.first : kNoNode; c != kNoNode; c = nodes_[c].next) {
    if (text_of(nodes_[c].key_at, nodes_[c].key_size) == name) found = JsonNode(this, c);
  }
  return found;
}

bool JsonNode::is_null() const { return tree_->nodes_[index_].type == Tree::kNullType; }
bool JsonNode::is_bool() const {
  const Tree::Type t = tree_->nodes_[index_].type;
  return t == Tree::kTrue || t == Tree::kFalse;
}
// False for kBig, although type_name() calls that "int" too; integer() would give 0 for it.
bool JsonNode::is_integer() const {
  const Tree::Type t = tree_->nodes_[index_].type;
  return t == Tree::kInt || t == Tree::kUint;
}
bool JsonNode::is_string() const { return tree_->nodes_[index_].type == Tree::kString; }
bool JsonNode::is_array() const { return tree_->nodes_[index_].type == Tree::kArray; }
bool JsonNode::is_object() const { return tree_->nodes_[index_].type == Tree::kObject; }

const char* JsonNode::type_name() const {
  switch (tree_->nodes_[index_].type) {
    case Tree::kNullType:
      return "NoneType";
    case Tree::kFalse:
    case Tree::kTrue:
      return "bool";
    case Tree::kInt:
    case Tree::kUint:
    case Tree::kBig:
      return "int";
    case Tree::kFloat:
      return "float";
    case Tree::kString:
      return "str";
    case Tree::kArray:
      return "list";
    case Tree::kObject:
      return "dict";
  }
  return "object";
}

bool JsonNode::truthy() const {
  const Tree::Node& n = tree_->nodes_[index_];
  switch (n.type) {
    case Tree::kNullType:
    case Tree::kFalse:
      return false;
    case Tree::kTrue:
      return true;
    case Tree::kInt:
      return n.i != 0;
    case Tree::kUint:
      return n.u != 0;
    case Tree::kBig:
      return true;
    case Tree::kFloat:
      // NaN compares unequal to 0, so it counts as true, as in Python.
      return n.d != 0;
    case Tree::kString:
      return n.s.size != 0;
    case Tree::kArray:
    case Tree::kObject:
      return n.count != 0;
  }
  return false;
}

// Reads the union as s, so the node must be a kString or kBig. The view points into the tree's
// buffer, must not outlive the tree and is not null-terminated.
std::string_view JsonNode::str() const {
  const Tree::Node& n = tree_->nodes_[index_];
  return tree_->text_of(n.s.at, n.s.size);
}

int64_t JsonNode::integer() const {
  const Tree::Node& n = tree_->nodes_[index_];
  switch (n.type) {
    case Tree::kTrue:
      return 1;
    case Tree::kUint:
      // Values above INT64_MAX are clamped: 18446744073709551615 gives 9223372036854775807.
      return n.u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n.u);
    case Tree::kInt:
      return n.i;
    default:
      return 0;
  }
}

std::optional<JsonNode> JsonNode::member(std::string_view name) const {
  if (!is_object()) return std::nullopt;
  return tree_->find(index_, name);
}

// Repeated names are counted each time, so {"k": 1, "k": 2} has size 2 though to_json() keeps one
// member. Scalars give 0.
size_t JsonNode::size() const {
  const Tree::Node& n = tree_->nodes_[index_];
  return n.type == Tree::kArray || n.type == Tree::kObject ? n.count : 0;
}

JsonNode::Iterator& JsonNode::Iterator::operator++() {
  index_ = tree_->nodes_[index_].next;
  return *this;
}

// Anything but a non-empty array gives two kNoNode iterators, so a loop over an object or a scalar
// runs zero times. The end must not be incremented, as kNoNode is no valid index.
JsonNode::Items JsonNode::items() const {
  const Tree::Node& n = tree_->nodes_[index_];
  const uint32_t first = (n.type == Tree::kArray && n.count) ? n.c.first : Tree::kNoNode;
  return {Iterator(tree_, first), Iterator(tree_, Tree::kNoNode)};
}

Json JsonNode::to_json() const {
  const Tree::Node& n = tree_->nodes_[index_];
  switch (n.type) {
    case Tree::kNullType:
      return Json();
    case Tree::kFalse:
      return false;
    case Tree::kTrue:
      return true;
    case Tree::kInt:
      return n.i;
    case Tree::kUint:
      return n.u;
    case Tree::kBig:
      // str() works here because text() stores the digits of a big integer just as it stores a
      // string.
      return big_integer(str());
    case Tree::kFloat:
      return n.d;
    case Tree::kString:
      return std::string(str());
    case Tree::kArray: {
      Json out = Json::array();
      for (JsonNode item : items()) out.push_back(item.to_json());
      return out;
    }
    case Tree::kObject: {
      Json out = Json::object();
      for (uint32_t c = n.count ? n.c.first : Tree::kNoNode; c != Tree::kNoNode; c = tree_->nodes_[c].next) {
        const Tree::Node& m = tree_->nodes_[c];
        // A repeated name assigns again to the member already made, replacing its value. Each
        // nested level recurses once more.
        out[std::string(tree_->text_of(m.key_at, m.key_size))] = JsonNode(tree_, c).to_json();
      }
      return out;
    }
  }
  return Json();
}

}  // namespace vorn_tessary::loader::google
