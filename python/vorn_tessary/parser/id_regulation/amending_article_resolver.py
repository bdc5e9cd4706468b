"""Which arabic amending article of an omnibus law owns each content element."""
import dataclasses
from typing import Dict, List, Optional

from vorn_tessary import _native

_n = _native.parser_id_regulation_metadata


@dataclasses.dataclass(frozen=True)
class AmendingArticle:
    """One host article's amendment scope."""

    host_article: str
    regulation_id: Optional[str]


def resolve_amending_articles(texts: List[str]) -> Dict[int, AmendingArticle]:
    """Content index -> the amending article that owns that element."""
    out = {}
    for index, (host, regulation_id) in _n.resolve_amending_articles(list(texts)).items():
        out[index] = AmendingArticle(host, regulation_id)
    return out


_build_next_article_numbers = _n.build_next_article_numbers

__all__ = ["AmendingArticle", "resolve_amending_articles"]
