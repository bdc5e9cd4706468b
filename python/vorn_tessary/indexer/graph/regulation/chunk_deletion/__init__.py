"""Backend-specific chunk-deletion strategies for the regulation graph indexer."""
from vorn_tessary.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter)
from vorn_tessary.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory import (
    get_chunk_deleter)
from vorn_tessary.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter import (
    Neo4jChunkSubgraphDeleter)

__all__ = ["BaseChunkSubgraphDeleter", "Neo4jChunkSubgraphDeleter", "get_chunk_deleter"]
