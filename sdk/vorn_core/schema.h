// vorn_core::Chunk: the chunk record that the data stores take: content,
// string-keyed metadata and an id, held unchanged.
//   Chunk c{"text", {{"file_id", "f1"}, {"chunk_id", "c1"}}, "c1"};
//   Chunk fast = Chunk::with_stored_metadata("text", "c1", R"({"file_id":"f1"})", keys);
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_core/json_fwd.h"

namespace vorn_core {

// The metadata values a store keeps in columns of its own, as the
// metadata holds them (null when absent).
struct ChunkKeys {
  Json file_id;
  Json chunk_id;
  Json order;
};

// A chunk's metadata is held one of two ways: as a tree (`metadata`), or,
// where the chunk's maker wrote it straight to the text the stores keep
// (the Python edge does, from a caller's dict), as that compact JSON text
// of an object with the values of its indexed keys beside it. The stores
// take the text as it is; readers that need values ask for the tree.
struct Chunk {
  Chunk() = default;
  Chunk(std::string content, Json metadata, std::string id)
      : content(std::move(content)), metadata(std::move(metadata)), id(std::move(id)) {}

  std::string content;
  Json metadata = Json::object();
  std::string id;
  // The metadata as stored text; when not empty it, not `metadata`, is the
  // chunk's metadata.
  std::string metadata_json;
  // With metadata_json: its "file_id", "chunk_id" and "order".
  ChunkKeys keys;

  // A chunk whose metadata is `metadata_json` (compact JSON text of an
  // object, checked as the stores check metadata), `keys` its indexed values.
  static Chunk with_stored_metadata(std::string content, std::string id, std::string metadata_json,
                                    ChunkKeys keys);
  bool has_stored_metadata() const { return !metadata_json.empty(); }
  // The metadata as a tree (read from the text where that holds it).
  Json metadata_tree() const;
  // The metadata as a tree that may be changed: the text, if any, is read
  // into `metadata` and dropped.
  Json& mutable_metadata();
  // The indexed values, from `keys` or looked up in the tree.
  ChunkKeys indexed_keys() const;
  // The metadata as stored text: metadata_json, or the tree written out
  // into `scratch`.
  const std::string& stored_metadata(std::string& scratch) const;
};

// A graph node: its id, its label (may be empty) and its properties.
struct Node {
  std::string id;
  std::string type;
  Json metadata = Json::object();
};

// A graph relationship from `source_id` to `target_id`; the endpoint labels
// are absent on edges made before they were recorded.
struct Edge {
  std::string type;
  std::string source_id;
  std::string target_id;
  std::optional<std::string> source_type;
  std::optional<std::string> target_type;
  Json metadata = Json::object();
};

}  // namespace vorn_core
