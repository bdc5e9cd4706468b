"""Graph RAG data stores: Graphiti-, LightRAG- and LlamaIndex-style engines over a graph capability."""
