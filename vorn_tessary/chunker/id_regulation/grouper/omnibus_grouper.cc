// An omnibus law: the standard grouping with each amending host article
// split into one group per amendment item.
#include <fmt/format.h>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

namespace vorn_tessary::chunker::id_regulation {

// These two are declared here by hand, so the signatures have to be kept in step with the
// definitions. They must stay outside the unnamed namespace below, where they would name different
// functions local to this file.
std::optional<reg::AmendmentOperation> read_amendment_operation(const Json& value);
Json group_target_extras(const ElementList& elements);

namespace {

using reg::AmendmentExtrasKeys;

// The static is built on the first call, and the language makes that step thread-safe, as
// concurrent callers of the groupers need.
const vorn_core::Logger& omnibus_logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.chunker.id_regulation.grouper.omnibus_grouper");
  return log;
}

const Json& amended_regulation_id(ElementRef element) {
  return meta_value(metadata_of(*element), RegulationParserMetadataKey::AMENDMENT_REGULATION_ID);
}

// One element with a non-null id is enough, and an empty list gives false.
bool amends_any_regulation(const ElementList& elements) {
  for (ElementRef e : elements) {
    if (!amended_regulation_id(e).is_null()) return true;
  }
  return false;
}

bool any_set(const ElementList& elements, RegulationParserMetadataKey key) {
  for (ElementRef e : elements) {
    if (is_set(meta_value(metadata_of(*e), key))) return true;
  }
  return false;
}

// Three passes rank the candidates: first an amendment target header, then a plain article header,
// then any element with a target. So if a directive names 89C and the header after it names 89A,
// the header wins although it stands later. The result is null when no element has a target.
const ElementMeta* find_article_target_metadata(const ElementList& elements) {
  for (int pass = 0; pass < 3; ++pass) {
    for (ElementRef e : elements) {
      const ElementMeta& meta = metadata_of(*e);
      if (!is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET))) continue;
      if (pass == 0 && !tag_is(meta, RegulationStructure::AMENDMENT_TARGET_ARTICLE_HEADER)) continue;
      if (pass == 1 && !tag_is(meta, RegulationStructure::ARTICLE_HEADER)) continue;
      return &meta;
    }
  }
  return nullptr;
}

const ElementMeta* find_first(const ElementList& elements, bool (*accept)(const ElementMeta& meta)) {
  for (ElementRef e : elements) {
    const ElementMeta& meta = metadata_of(*e);
    if (accept(meta)) return &meta;
  }
  return nullptr;
}

// The metadata that names what one amendment item amends.
const ElementMeta& resolve_amended_article_metadata(const ElementList& elements) {
  // The order goes from most to least specific: a named article, then an element with a group
  // level, then the directive itself. A directive without a target thus still supplies its item
  // number and operation.
  if (const ElementMeta* m = find_article_target_metadata(elements)) return *m;
  if (const ElementMeta* m = find_first(elements, [](const ElementMeta& meta) {
        return is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_GROUP_LEVEL));
      })) {
    return *m;
  }
  if (const ElementMeta* m = find_first(elements, [](const ElementMeta& meta) {
        return tag_is(meta, RegulationStructure::AMENDMENT_ITEM_DIRECTIVE);
      })) {
    return *m;
  }
  // Needs a non-empty list. split_container_group meets this, since it closes an item only when it
  // has gathered some element.
  const RegulationElement& first = *elements.front();
  const std::string text = py_slice(first.text, 0, 80);
  omnibus_logger().warning(
      "Amendment item group names no amended article; falling back to its first element: %r",
      Json::array({text}));
  return metadata_of(first);
}

// The conditions must hold on one and the same element. Such a directive, for example one that
// deletes a whole section, is complete without an article header, so the next directive has to
// close it.
bool is_targetless_item_directive(const ElementList& elements) {
  for (ElementRef e : elements) {
    const ElementMeta& meta = metadata_of(*e);
    if (tag_is(meta, RegulationStructure::AMENDMENT_ITEM_DIRECTIVE) &&
        !meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER).is_null() &&
        is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_OPERATION)) &&
        !is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET))) {
      return true;
    }
  }
  return false;
}

ArticleGroup make_item_group(const ArticleGroup& host, ElementList elements) {
  const ElementMeta& meta = resolve_amended_article_metadata(elements);
  // An unset operation becomes null in the extras, while a set one is parsed and raises ValueError
  // if it is unknown.
  const Json& stored_op = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_OPERATION);
  std::optional<reg::AmendmentOperation> op;
  if (is_set(stored_op)) op = read_amendment_operation(stored_op);
  Json extras = Json::object();
  extras[reg::to_string(AmendmentExtrasKeys::ITEM_NUMBER)] =
      meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER);
  extras[reg::to_string(AmendmentExtrasKeys::OPERATION)] = op ? Json(reg::to_string(*op)) : Json(nullptr);
  extras[reg::to_string(AmendmentExtrasKeys::TARGET_ARTICLE_NUMBER)] =
      meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
  extras[reg::to_string(AmendmentExtrasKeys::AMENDS_REGULATION_ID)] =
      meta_value(meta, RegulationParserMetadataKey::AMENDMENT_REGULATION_ID);
  // Written last, so a value found across the elements replaces an entry of the same key set above
  // from the single chosen element.
  const Json targets = group_target_extras(elements);
  for (auto& [key, value] : targets.items()) extras[key] = value;
  // Copying the host keeps its article number and hierarchy context, so an item is still found
  // under the article that contains it. The host must stay intact, because further items are made
  // from it.
  ArticleGroup group = host;
  group.elements = std::move(elements);
  group.amendment_extras = std::move(extras);
  group.section_type = nullptr;
  group.annex_number = nullptr;
  return group;
}

std::vector<ArticleGroup> split_container_group(ArticleGroup group) {
  if (!amends_any_regulation(group.elements)) return {std::move(group)};
  std::vector<ArticleGroup> groups;
  ElementList lead, current;
  // Puts the lead before the article content and then clears both lists. The explicit resets
  // matter because a moved-from vector has no promised content, and the loop decides by whether
  // these lists are empty.
  auto close = [&] {
    ElementList item = std::move(lead);
    item.insert(item.end(), current.begin(), current.end());
    groups.push_back(make_item_group(group, std::move(item)));
    lead = {};
    current = {};
  };
  for (ElementRef e : group.elements) {
    const ElementMeta& meta = metadata_of(*e);
    if (tag_is(meta, RegulationStructure::AMENDMENT_ITEM_DIRECTIVE)) {
      // A directive closes what came before only if that was already an item. The host's header
      // and introduction meet none of the four tests, so they stay in lead and open the first
      // item's group.
      const bool closed = !current.empty() || any_set(lead, RegulationParserMetadataKey::AMENDMENT_TARGET) ||
                          any_set(lead, RegulationParserMetadataKey::AMENDMENT_GROUP_LEVEL) ||
                          is_targetless_item_directive(lead);
      if (closed) close();
      lead.push_back(e);
    } else if (tag_is(meta, RegulationStructure::AMENDMENT_TARGET_ARTICLE_HEADER)) {
      // A second target header under the same directive starts another group. The lead went out
      // with the first one, so the directive text is not repeated.
      if (!current.empty()) close();
      current = {e};
    } else if (!current.empty()) {
      current.push_back(e);
    } else {
      lead.push_back(e);
    }
  }
  if (!lead.empty() || !current.empty()) close();
  return groups;
}

// The first set id wins and later ones are not looked at. Extras the group already has are kept
// and the id is added to them; without a set id the group is returned as it came.
ArticleGroup attach_amended_regulation(ArticleGroup group) {
  for (ElementRef e : group.elements) {
    const Json& id = amended_regulation_id(e);
    if (!is_set(id)) continue;
    Json extras = group.amendment_extras.is_object() ? group.amendment_extras : Json::object();
    extras[reg::to_string(AmendmentExtrasKeys::AMENDS_REGULATION_ID)] = id;
    group.amendment_extras = std::move(extras);
    break;
  }
  return group;
}

}  // namespace

bool is_omnibus(const ElementList& parsed_elements) { return amends_any_regulation(parsed_elements); }

std::vector<ArticleGroup> group_by_article_omnibus(const ElementList& parsed_elements) {
  std::vector<ArticleGroup> out;
  for (ArticleGroup& group : group_by_article(parsed_elements, true)) {
    // Article groups have a null section_type, while elucidation and annex groups carry a value
    // and must not be split. Moving out of the groups is sound because the loop keeps the returned
    // vector alive until it ends.
    if (group.section_type.is_null()) {
      for (ArticleGroup& g : split_container_group(std::move(group))) out.push_back(std::move(g));
    } else {
      out.push_back(attach_amended_regulation(std::move(group)));
    }
  }
  return out;
}

}  // namespace vorn_tessary::chunker::id_regulation
