"""Defines the abstract base class of every indexer: nine chunk operations over a store."""
from abc import ABC, abstractmethod
from typing import Any, Dict, List, Optional

from vorn_tessary._native import contracts as _contracts


class BaseIndexer(ABC):
    """Base class for indexers.

    Writes and deletes answer {"success", "error_message", ...};
    `get_file_chunks` answers {"chunks", "pagination"}; `get_chunk` answers
    the chunk or None.
    """

    @abstractmethod
    def index_file_chunks(self, elements: List[Dict[str, Any]], file_id: str,
                          **kwargs: Any) -> Dict[str, Any]:
        """Replace the chunks of a file: {"success", "error_message", "total"}."""

    @abstractmethod
    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20,
                        **kwargs: Any) -> Dict[str, Any]:
        """One page of the file's chunks in ascending "order": {"chunks", "pagination"}."""

    @abstractmethod
    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> Dict[str, Any]:
        """Delete all chunks of the file: {"success", "error_message"}."""

    @abstractmethod
    def index_chunks(self, elements: List[Dict[str, Any]], **kwargs: Any) -> Dict[str, Any]:
        """Index many chunks without replacement: {"success", "error_message", "total"}."""

    @abstractmethod
    def index_chunk(self, element: Dict[str, Any], **kwargs: Any) -> Dict[str, Any]:
        """Index one chunk: {"success", "error_message", "chunk_id"}."""

    @abstractmethod
    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> Optional[Dict[str, Any]]:
        """The stored chunk, or None when it is not found."""

    @abstractmethod
    def update_chunk(self, element: Dict[str, Any], **kwargs: Any) -> Dict[str, Any]:
        """Replace an existing chunk's text and metadata: {"success", "error_message", "chunk_id"}."""

    @abstractmethod
    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: Dict[str, Any],
                              **kwargs: Any) -> Dict[str, Any]:
        """Patch metadata keys of an existing chunk: {"success", "error_message"}."""

    @abstractmethod
    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> Dict[str, Any]:
        """Delete one chunk: {"success", "error_message"}."""


BaseIndexer.register(_contracts.BaseIndexer)
