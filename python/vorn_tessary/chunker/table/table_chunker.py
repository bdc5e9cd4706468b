"""TableChunker and its table formats."""
from vorn_tessary._native import chunker as _chunker

MARKDOWN = _chunker.MARKDOWN
CSV = _chunker.CSV
HTML = _chunker.HTML
YAML = _chunker.YAML
TableChunker = _chunker.TableChunker
