"""Scoping regulation graph ids to one index: "{index_name}:{raw_id}"."""
from vorn_tessary import _native

_n = _native.utils_graph_namespace

build_namespaced_id = _n.build_namespaced_id
build_namespaced_node_dict = _n.build_namespaced_node_dict
build_namespaced_edge_dict = _n.build_namespaced_edge_dict
build_cypher_chunk_id_match = _n.build_cypher_chunk_id_match

__all__ = ["build_namespaced_id", "build_namespaced_node_dict", "build_namespaced_edge_dict",
           "build_cypher_chunk_id_match"]
