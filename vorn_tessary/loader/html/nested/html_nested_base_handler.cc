#include "vorn_tessary/loader/html/nested/html_nested_base_handler.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/loader/html/exception/html_load_exception.h"
#include "vorn_tessary/loader/html/nested/dictionary_utils.h"
#include "vorn_tessary/loader/html/utils/table_utils.h"
#include "vorn_tessary/utils/exception_utils.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;

// Nodes walked between two looks at a pending interrupt.
constexpr unsigned kNestedInterruptEvery = 1024;

constexpr std::array<std::string_view, 9> kLeafTags = {"table", "br",    "img",    "input", "svg",
                                                       "audio", "video", "iframe", "embed"};

Json attr_or_none(const Node& node, std::string_view name) {
  std::optional<std::string> value = node.attr(name);
  return value ? Json(std::move(*value)) : Json();
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

bool is_base_element(const Node& node, const RemovedComponents* removed) {
  if (!node.is_element()) return true;
  const std::string tag = node.tag();
  if (RemovedComponents::is_removed_component(tag, node.attr("class"), removed)) return true;
  for (std::string_view base : kLeafTags) {
    if (tag == base) return true;
  }
  return false;
}

// A leaf's record, or None when the leaf leaves none.
Json leaf_record(const Node& node, const std::string& tag) {
  Json record = Json::object();
  if (tag == "table") {
    record["tag"] = "table";
    record["content"] = Json::array({TableUtils(node).get_table()});
  } else if (tag == "img") {
    record["tag"] = "img";
    DictionaryUtils::add_or_skip_value(record, "alt", attr_or_none(node, "alt"));
    std::optional<std::string> src = node.attr("src");
    if (!non_empty(src)) return Json();
    record["src"] = *src;
  } else if (tag == "input") {
    std::optional<std::string> text = node.attr("placeholder");
    if (!non_empty(text)) text = node.attr("value");
    if (!text) return Json();
    record["tag"] = "input";
    record["content"] = Json::array({create_text_dict(std::move(*text))});
  } else if (tag == "svg") {
    record["tag"] = "svg";
    record["content"] = StringUtils::clean_text(node.get());
  } else if (tag == "audio" || tag == "video") {
    record["tag"] = tag;
    DictionaryUtils::add_or_skip_value(record, "src", attr_or_none(node, "src"));
    std::vector<Node> children = node.children();
    if (!record.contains("src") && !children.empty()) {
      std::optional<std::string> src = children[0].attr("src");
      if (non_empty(src) && non_empty(children[0].attr("type"))) record["src"] = *src;
    }
  } else if (tag == "iframe" || tag == "embed") {
    record["tag"] = tag;
    DictionaryUtils::add_or_skip_value(record, "src", attr_or_none(node, "src"));
  } else if (tag == "br") {
    record["tag"] = "br";
    record["content"] = "\n";
  } else {
    return Json();
  }
  return record;
}

Json handle_base_element(const Node& node, const RemovedComponents* removed) {
  Json out = Json::array();
  if (!node.is_element()) {
    std::string text = StringUtils::clean_text(node.get());
    if (!text.empty()) out.push_back(create_text_dict(std::move(text)));
    return out;
  }
  const std::string tag = node.tag();
  Json cls = attr_or_none(node, "class");
  if (RemovedComponents::is_removed_component(tag, node.attr("class"), removed)) return out;
  Json record = leaf_record(node, tag);
  if (record.is_null()) return out;
  record["class"] = std::move(cls);
  out.push_back(std::move(record));
  return out;
}

// The container record of an element: "tag", "href" for a link, "class".
Json get_element(const Node* node) {
  Json record = Json::object();
  Json cls = node ? attr_or_none(*node, "class") : Json();
  if (node && node->tag() == "a") {
    record["tag"] = "a";
    DictionaryUtils::add_or_skip_value(record, "href", attr_or_none(*node, "href"));
  } else {
    record["tag"] = node ? Json(node->tag()) : Json();
  }
  record["class"] = std::move(cls);
  return record;
}

// Runs one level of the walk; a failure comes back with this level's prefix.
template <class Work>
Json guarded(Work&& work) {
  try {
    return work();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    rethrow_if_interrupt(error);
    throw HtmlLoadException("Failed to get element content: " + describe_error(error).message);
  }
}

Json walk(const Node* first, const std::vector<Node>& nodes, const RemovedComponents* removed) {
  return guarded([&] {
    thread_local unsigned walked = 0;
    if (++walked % kNestedInterruptEvery == 0) check_interrupt();
    if (first && is_base_element(*first, removed)) return handle_base_element(*first, removed);
    Json element = get_element(first);
    Json content = Json::array();
    for (const Node& node : nodes) {
      for (const Node& child : node.contents()) {
        Json records = walk(&child, {child}, removed);
        for (Json& r : records) content.push_back(std::move(r));
      }
    }
    element["content"] = std::move(content);
    return Json::array({std::move(element)});
  });
}

}  // namespace


Json get_element_content(const Node& node, const RemovedComponents* removed) {
  return walk(&node, {node}, removed);
}

Json get_element_content(const std::vector<Node>& nodes, const RemovedComponents* removed) {
  return walk(nodes.empty() ? nullptr : &nodes[0], nodes, removed);
}

Json create_text_dict(std::string message) {
  Json record = Json::object();
  record["tag"] = "text";
  record["content"] = std::move(message);
  return record;
}

}  // namespace vorn_tessary::loader::html
