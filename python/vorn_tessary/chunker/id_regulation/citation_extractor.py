"""Citations of articles and clauses of the same regulation."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.models import CitationData
from vorn_tessary.utils.id_regulation.constants import CitationType


def extract_citations(text, clauses):
    """The citations of `text`, whose clauses (ClauseData) were found in it."""
    pairs = [(c.clause_number, c.text) for c in clauses]
    return [CitationData(CitationType.INTRA, raw, article, clause, source)
            for raw, article, clause, source in _native.extract_citations(text, pairs)]
