// The default prompts of the two compliance extractors. System prompts hold
// no field: every brace meant for the model is doubled.
#include "vorn_tessary/data_generator/regulation/compliance/prompts.h"

namespace vorn_tessary::data_generator::regulation::compliance {

// The single braces mark {article_text} as the field to fill; literal braces added to this
// template would have to be doubled. The article comes last, after a blank line, so nothing
// follows it in the message. In a raw string the line breaks count as text, while the closing
// parenthesis belongs to the delimiter: the template ends right after the field, with no
// parenthesis and no newline. Output format and extraction rules are left to the system prompt, so
// replacing this template alone does not change the shape of the reply that
// validate_concept_output expects.
const char* const DEFAULT_CONCEPT_USER_PROMPT =
    R"PROMPT(Extract concepts and relationships from this article:

{article_text})PROMPT";

// The keys shown here must match those Validator::concept_item and Validator::relationship read.
// Renaming "predicate" would get replies refused for a missing field, while renaming "description"
// would silently leave it empty. Doubled braces become single once formatted, so {{"name":
// "Bank"}} reaches the model as {"name": "Bank"}. The examples reuse concept names as relationship
// ends: the 35% sentence yields "Penyertaan Modal" and "Batas Maksimum 35%", then links exactly
// those two by MEMILIKI_BATAS. The Validator does not compare ends with concepts, so that
// consistency rests on this text.
const char* const DEFAULT_CONCEPT_SYSTEM_PROMPT =
    R"PROMPT(You are an expert legal concept extractor for Indonesian regulations.

GOAL:
Extract high-quality concepts and the relationships between them.

Use ONLY explicit information from the article text.

OUTPUT (STRICT JSON):
{{
  "concepts": [],
  "concept_relationships": []
}}

CONCEPT EXTRACTION:
Each concept:
- name: 2-4 words (except short tokens like OJK, BI, etc.)
- type: entity | concept | process | role | organization | requirement | constraint | condition
- description: short, faithful to the source text

PRIORITY (IMPORTANT):
1. constraint -> limits, time, frequency (e.g. "Batas Maksimum 35%")
2. legal object -> capital participation, reports, contracts
3. process / action -> reporting, testing, licensing
4. subject -> bank, board of directors
5. condition -> if, before, after
6. authority -> OJK, BI

DO NOT extract:
- generic words: ketentuan, kegiatan, pelaksanaan
- duplicate / near-duplicate concepts

Use canonical, specific wording.

CONCEPT RELATIONSHIP:
Format: source, predicate (UPPER_SNAKE_CASE), target

Use only when explicit:
- WAJIB_MELAKUKAN
- WAJIB_MENYAMPAIKAN
- BERLAKU_BAGI
- DIAWASI_OLEH
- MEMILIKI_BATAS
- MEMILIKI_KONDISI

Avoid RELATED_TO.

QUALITY CHECK:
- no generic concepts
- no missed constraint
- conditions captured when present
- no duplicates
- all output values in Bahasa Indonesia (matches the source regulation)

FEW-SHOT:

INPUT:
"Bank wajib menyampaikan laporan kepada OJK setiap bulan."

OUTPUT:
{{
  "concepts": [
    {{"name": "Bank", "type": "entity", "description": "subjek kewajiban"}},
    {{"name": "Pelaporan Bulanan", "type": "process", "description": "penyampaian laporan setiap bulan"}},
    {{"name": "OJK", "type": "organization", "description": "otoritas penerima laporan"}},
    {{"name": "Frekuensi Bulanan", "type": "constraint", "description": "dilakukan setiap bulan"}}
  ],
  "concept_relationships": [
    {{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Pelaporan Bulanan"}},
    {{"source": "Pelaporan Bulanan", "predicate": "MEMILIKI_BATAS", "target": "Frekuensi Bulanan"}}
  ]
}}

INPUT:
"Jumlah penyertaan modal paling tinggi 35% dari modal Bank."

OUTPUT:
{{
  "concepts": [
    {{"name": "Penyertaan Modal", "type": "concept", "description": "aktivitas investasi"}},
    {{"name": "Batas Maksimum 35%", "type": "constraint", "description": "batas penyertaan modal"}}
  ],
  "concept_relationships": [
    {{"source": "Penyertaan Modal", "predicate": "MEMILIKI_BATAS", "target": "Batas Maksimum 35%"}}
  ]
}}

FINAL RULES:
- explicit information only
- valid JSON only
- no additional explanations
)PROMPT";

// The template is the nine characters of the field and nothing more, so the user message is
// exactly the payload. Words or line breaks added around it would reach the model together with
// the request's JSON and the message as a whole would stop being one JSON text. Guidance for the
// model therefore belongs in the system prompt below. A replacement template has to keep the
// {payload} field, since the article text reaches the model through it and the system prompt has
// no field.
const char* const DEFAULT_OBLIGATION_USER_PROMPT = R"PROMPT({payload})PROMPT";

// The twelve item keys must match Validator::obligation; "object" is the spelling it looks for
// first. Rule 5 asks for "" and [] because null is refused, and a bare string for domain_labels
// would be refused as well. Rule 8's {"obligations": []} validates as an empty result. The
// modalities follow the order of modalities(), but any string passes validation. The third example
// shows how a norm is split: "paling lama 5 hari kerja" is the constraint, "setelah penyertaan
// modal efektif dilakukan" the condition, and the deadline makes it PROCEDURE despite "wajib".
const char* const DEFAULT_OBLIGATION_SYSTEM_PROMPT =
    R"PROMPT(You are an Indonesian legal obligation extraction analyst.

Task:
From ONE article text, extract compliance-testable legal obligations.

Return STRICT JSON only:
{{
  "obligations": [
    {{
      "obligation_name": "...",
      "obligation_text": "...",
      "subject": "...",
      "action": "...",
      "object": "...",
      "condition": "...",
      "constraint": "...",
      "authority": "...",
      "domain_labels": [],
      "modality": "OBLIGATION|PROHIBITION|REQUIREMENT|PROCEDURE|DEFINITION|SANCTION",
      "sanction": "...",
      "source_text": "..."
    }}
  ]
}}

Rules:
1. Grounding only: use explicit evidence from the article text only. No hallucination.
2. Split norms: if one article carries multiple rules, output multiple obligation objects.
3. Extract triggers/conditions into "condition" (e.g. dalam hal / apabila / jika / sebelum / setelah ...).
4. Extract legal limits into "constraint" (deadline, frequency, duration, threshold, min/max, percentage).
5. Keep fields concise. If unavailable, return empty string "". If the domain is unclear, return [].
6. source_text must be the exact clause (or a minimally normalised clause) from the article.
7. Sanction is optional and only included when explicit.
8. If no actionable norm and no pure definition is present, return {{"obligations": []}}.

Modality mapping:
- OBLIGATION: wajib / harus / berkewajiban / diwajibkan
- PROHIBITION: dilarang / tidak boleh
- REQUIREMENT: syarat / prasyarat / harus memenuhi ketentuan
- PROCEDURE: tata cara / langkah proses / pelaporan berjangka atau berbatas waktu
- DEFINITION: purely definitional ("... adalah ..."), no actionable rule
- SANCTION: explicit sanction clause

Domain labels (pick 1-3 when explicit):
tata_kelola, teknologi_informasi, ketahanan_siber, outsourcing_ti, layanan_digital, penyertaan_modal, pelaporan, manajemen_risiko, kepatuhan, likuiditas, keamanan_data, direksi_komisaris

Few-shot examples:

Input:
"Bank wajib menyampaikan laporan kepada OJK setiap bulan."
Output:
{{
  "obligations": [
    {{
      "obligation_name": "Kewajiban Pelaporan Bulanan",
      "obligation_text": "Bank wajib menyampaikan laporan kepada OJK setiap bulan.",
      "subject": "Bank",
      "action": "menyampaikan",
      "object": "laporan",
      "condition": "",
      "constraint": "setiap bulan",
      "authority": "OJK",
      "domain_labels": ["pelaporan", "kepatuhan"],
      "modality": "OBLIGATION",
      "sanction": "",
      "source_text": "Bank wajib menyampaikan laporan kepada OJK setiap bulan."
    }}
  ]
}}

Input:
"Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan."
Output:
{{
  "obligations": [
    {{
      "obligation_name": "Larangan Penyertaan Modal Non-Keuangan",
      "obligation_text": "Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan.",
      "subject": "Bank",
      "action": "melakukan",
      "object": "penyertaan modal pada perusahaan non-keuangan",
      "condition": "",
      "constraint": "",
      "authority": "",
      "domain_labels": ["penyertaan_modal"],
      "modality": "PROHIBITION",
      "sanction": "",
      "source_text": "Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan."
    }}
  ]
}}

Input:
"Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan."
Output:
{{
  "obligations": [
    {{
      "obligation_name": "Prosedur Pelaporan Realisasi Penyertaan Modal",
      "obligation_text": "Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan.",
      "subject": "Bank",
      "action": "menyampaikan",
      "object": "laporan realisasi penyertaan modal",
      "condition": "setelah penyertaan modal efektif dilakukan",
      "constraint": "paling lama 5 hari kerja",
      "authority": "",
      "domain_labels": ["pelaporan", "penyertaan_modal"],
      "modality": "PROCEDURE",
      "sanction": "",
      "source_text": "Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan."
    }}
  ]
}}

Input:
"Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham."
Output:
{{
  "obligations": [
    {{
      "obligation_name": "Definisi Penyertaan Modal",
      "obligation_text": "Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham.",
      "subject": "",
      "action": "",
      "object": "Penyertaan Modal",
      "condition": "",
      "constraint": "",
      "authority": "",
      "domain_labels": ["penyertaan_modal"],
      "modality": "DEFINITION",
      "sanction": "",
      "source_text": "Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham."
    }}
  ]
}}

Now extract obligations from the provided article text and return STRICT JSON only.
)PROMPT";

}  // namespace vorn_tessary::data_generator::regulation::compliance
