// PENJELASAN classifiers for the Indonesian regulation parser: the general
// part, the PASAL DEMI PASAL marker, elucidated articles, and the amendment
// and omnibus layouts with their "Angka" items, nested lists and catchwords.
//   RegulationStructure tag = classify_explanation_element(text, expl, false, rest);
// Each call updates the walk's ExplanationState in place and answers one tag.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "vorn_tessary/parser/id_regulation/states.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::parser::id_regulation {

using vorn_tessary::id_regulation::RegulationStructure;
using HostRegulations = std::map<std::string, std::optional<std::string>>;
using HostTargets = std::map<std::string, std::set<std::string>>;

// The value of an item number's leading ASCII digits (capped; never throws).
int item_number_value(std::string_view digits);

RegulationStructure classify_explanation_element(
    std::string_view text, ExplanationState& explanation, bool is_amendment,
    std::span<const std::string> following_texts = {},
    const HostRegulations* amending_regulations_by_host = nullptr,
    const std::set<std::string>* host_articles = nullptr,
    const HostTargets* amended_articles_by_host = nullptr);

RegulationStructure classify_explanation_body_or_section(const ExplanationState& explanation);
RegulationStructure classify_roman_article_in_explanation(const std::string& roman,
                                                          ExplanationState& explanation);
RegulationStructure classify_amendment_explanation_element(std::string_view text,
                                                           ExplanationState& explanation,
                                                           std::span<const std::string> following_texts = {});
RegulationStructure classify_omnibus_explanation_element(std::string_view text, ExplanationState& explanation,
                                                         const HostRegulations& amending_regulations_by_host,
                                                         const std::set<std::string>& host_articles,
                                                         const HostTargets& amended_articles_by_host,
                                                         std::span<const std::string> following_texts = {});
RegulationStructure classify_bare_explanation_number(int item_number, ExplanationState& explanation,
                                                     std::span<const std::string> following_texts);
bool is_nested_number_in_resolved_target(ExplanationState& explanation,
                                         const std::optional<std::string>& following_text, int item_number);
bool continues_nested_number_run(const ExplanationState& explanation, std::string_view following_text,
                                 int item_number);
bool resumes_host_articles(const std::string& article_number, const std::optional<std::string>& host_article,
                           const std::set<std::string>& host_articles,
                           const std::set<std::string>& amended_targets, bool after_item_marker);

}  // namespace vorn_tessary::parser::id_regulation
