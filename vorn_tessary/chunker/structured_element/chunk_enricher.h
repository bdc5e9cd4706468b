// Chunk enrichers: given a new chunk and the source elements it was made
// from, return the element to keep. The defaults carry per-format data of
// the sources into the chunk: media (every format), page positions (PDF)
// and timed transcripts (audio, video).
//   Element kept = enrich_chunk(std::move(chunk), sources);
#pragma once
#include <span>
#include <string_view>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::chunker {

using ChunkSources = std::span<const model::Element>;

// An enricher the structured-element chunker calls once per chunk it makes;
// a caller's own (a Python callable, through an adapter) stands here too.
class ChunkEnricher {
 public:
  virtual ~ChunkEnricher();
  // Raises InvalidConfigError, naming `component`, when this enricher
  // cannot serve; checked once per chunk call before any chunk is made.
  virtual void validate(std::string_view component) const;
  virtual model::Element enrich(model::Element chunk, ChunkSources sources) const = 0;
};

// Adds "media" (each distinct record of the sources once, in order of first
// appearance) when there is any, then the step of the chunk's source type:
// enrich_pdf_chunk for "pdf", enrich_audio_chunk for "audio" and "video".
// Raises TypeError for a source whose media is null, AttributeError for an
// audio or video source without start_time or end_time.
model::Element enrich_chunk(model::Element chunk, ChunkSources elements);
// The same with `pdf_step` in place of enrich_pdf_chunk.
model::Element enrich_chunk(model::Element chunk, ChunkSources elements,
                            model::Element (*pdf_step)(model::Element, ChunkSources, const void*),
                            const void* pdf_context);
// The metadata keys enrich_pdf_chunk reads of each source, in the order it
// writes them.
inline constexpr std::string_view POSITION_SOURCE_KEYS[] = {"coordinates", "page_number"};
// Adds "position": {"coordinates", "page_number"} of every source holding
// both, in order, when there is any.
model::Element enrich_pdf_chunk(model::Element chunk, ChunkSources elements);
// Replaces each "\n\n" of the text by "\n" and sets "transcripts": text,
// start_time, end_time and lang_id (null when absent) of every source.
model::Element enrich_audio_chunk(model::Element chunk, ChunkSources elements);

// The default enricher, enrich_chunk.
const ChunkEnricher& default_chunk_enricher();

}  // namespace vorn_tessary::chunker
