// Citations one article makes of articles and clauses of the same
// regulation: "Pasal 5 ayat (2)", coordinated "dan ayat (3)", a bare
// "Pasal 7" and a bare "ayat (1)" of the article itself, each with the clause
// of the chunk it stands in.
//   auto citations = extract_citations(text, extract_clauses(text));
// Stateless; threads may call it at once.
#pragma once
#include <string_view>
#include <vector>

#include "vorn_tessary/chunker/id_regulation/models.h"

namespace vorn_tessary::chunker::id_regulation {

// The work a scan did: the bytes its patterns were run over, all runs
// added up.
struct CitationScanWork {
  size_t scanned = 0;
};

// The text before the first clause, then each clause's text, are scanned in
// turn; within one, citations come in text order and the same raw text
// counts once. Tax categories ("PPh Pasal 21") are not citations. The work
// grows linearly with the text; it is added to `work` when given.
std::vector<CitationData> extract_citations(std::string_view text, const std::vector<ClauseData>& clauses,
                                            CitationScanWork* work = nullptr);

}  // namespace vorn_tessary::chunker::id_regulation
