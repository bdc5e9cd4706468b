#!/usr/bin/python3
"""Regulation graph data: ours against plain Python.

Generates the legal-graph nodes and edges of the corpus's regulations (a
government regulation, a pure amendment and an omnibus law, chunked by
IDRegulationChunker) repeated to 1,000 documents, each under its own
regulation id, with IDRegulationGraphDataGenerator. The peer is the same mapping written in plain Python (what a user
would otherwise write); both outputs are checked to be equal before they are
timed. Both sides alternate round by round and the paired ratios are
printed (min, median, max): on one core (this process pinned), then the
documents spread over every core: threads for ours (it releases the GIL),
processes for the peer.

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_graph.py
"""
import concurrent.futures
import copy
import hashlib
import os
import pathlib
import sys

from paired import one_core, paired_ratios, report
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tessary.utils.id_regulation.errors import register_failure_sink

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "testdata" / "regulation"
sys.path.insert(0, str(CORPUS))
import stamp  # noqa: E402

DOCUMENTS = 1000
NAMES = ("pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
         "uu_9_2024_penyederhanaan_arsip")


def documents():
    chunker = IDRegulationChunker()
    base = [chunker.chunk(stamp.stamped_document(name), file_id=name) for name in NAMES]
    out = []
    for i in range(DOCUMENTS):
        doc = copy.deepcopy(base[i % len(base)])
        for chunk in doc:
            meta = chunk["metadata"]
            meta["regulation_id"] = f"{meta['regulation_id']}#{i}"
            meta["chunk_id"] = f"{meta['chunk_id']}#{i}"
        out.append(doc)
    return out


# --- the peer -------------------------------------------------------------

OWNED = {"CITES", "MENTIONS_CONCEPT", "CONTAINS_OBLIGATION"}
LEVELS = (("chapter", "chapter_title", "chapter_number", "Chapter", "HAS_CHAPTER"),
          ("part", "part_title", "part_number", "Part", "HAS_PART"),
          ("paragraph", "paragraph_title", "paragraph_number", "Paragraph", "HAS_PARAGRAPH"),
          ("subparagraph", "subparagraph_title", "subparagraph_number", "Subparagraph", "HAS_SUBPARAGRAPH"))


def s(v):
    return str(v)


def ids(value):
    if not value:
        return []
    if isinstance(value, str):
        return [value]
    if isinstance(value, (list, tuple)) and all(isinstance(x, str) for x in value):
        return list(value)
    return []


def norm(article):
    return s(article).strip().upper()


def edge(t, source, target, st, tt):
    return {"type": t, "source": source, "target": target, "source_type": st, "target_type": tt}


def clause_id(reg, art, tag, clause):
    return f"clause:{reg}:{art}:{s(tag)}:{s(clause)}"


def article(reg_id, owner, number, meta, text, version_type, operation, with_clauses, connect):
    art = norm(number)
    tag = meta["version_tag"]
    aid, vid = f"article:{owner}:{art}", f"article_version:{owner}:{art}:{s(tag)}"
    props = {"id": vid, "article_id": aid, "version_index": tag, "version_type": version_type, "text": text,
             "section_type": meta.get("section_type", "body"), "valid_from": meta.get("effective_date")}
    if operation:
        props["operation"] = operation
    nodes = [{"id": aid, "type": "Article", "properties": {"id": aid, "regulation_number": owner,
                                                              "article_number": art,
                                                              "section_type": meta.get("section_type", "body")}},
             {"id": vid, "type": "ArticleVersion", "properties": props}]
    edges = [edge("HAS_VERSION", aid, vid, "Article", "ArticleVersion")]
    if operation:
        e = edge("AMENDS", reg_id, vid, "Regulation", "ArticleVersion")
        e["properties"] = {"operation": operation, "effective_date": meta.get("effective_date")}
        edges.append(e)
    if connect:
        parent, label, path = reg_id, "Regulation", []
        for key, title_key, number_key, node_label, edge_type in LEVELS:
            if not meta.get(key):
                break
            path.append(s(meta[key]))
            nid = f"{key}:{reg_id}:" + ":".join(path)
            p = {"id": nid, "regulation_number": reg_id, number_key: meta[key]}
            if meta.get(title_key):
                p["title"] = meta[title_key]
            nodes.append({"id": nid, "type": node_label, "properties": p})
            edges.append(edge(edge_type, parent, nid, label, node_label))
            parent, label = nid, node_label
        edges.append(edge("HAS_ARTICLE", parent, aid, label, "Article"))
    if with_clauses:
        clauses = meta.get("clauses") or []
        clause_edges = []
        for c in clauses:
            cid = clause_id(owner, art, tag, c["clause"])
            nodes.append({"id": cid, "type": "Clause", "properties": {
                "id": cid, "regulation_number": owner, "article_number": art, "version_index": tag,
                "clause_number": c["clause"], "text": c["text"]}})
            clause_edges.append(edge("HAS_CLAUSE", vid, cid, "ArticleVersion", "Clause"))
        edges += clause_edges
        local = {s(c.get("clause")) for c in clauses}
        seen = set()
        for c in meta.get("citations") or []:
            key = (repr(c.get("source_clause")), repr(c.get("raw")))
            if key in seen:
                continue
            seen.add(key)
            cited_art, cited_clause = c.get("article"), c.get("clause")
            own = not cited_art or norm(cited_art) == art
            if cited_clause:
                target = clause_id(owner, art, tag, cited_clause) if own and s(cited_clause) in local else None
            elif cited_art:
                target = f"article:{owner}:{norm(cited_art)}"
            else:
                target = None
            if target is None:
                meta_omissions.append(1)
                continue
            src = c.get("source_clause")
            e = edge("CITES", clause_id(owner, art, tag, src) if src else vid, target,
                     "Clause" if src else "ArticleVersion", "Clause" if cited_clause else "Article")
            e["properties"] = {"citation_type": c.get("type"), "raw": c.get("raw"), "article": c.get("article"),
                               "clause": c.get("clause"), "source_clause": src}
            edges.append(e)
    return vid, nodes, edges


meta_omissions = []


def peer_chunk(chunk, seen_nodes, seen_edges):
    del meta_omissions[:]
    meta = chunk["metadata"]
    reg_id = meta["regulation_id"]
    amends = ids(meta.get("amends_regulations"))
    amends_reg = meta.get("amends_regulation") or meta.get("amends_regulation_id") or (
        amends[0] if len(amends) == 1 else None)
    nodes = [{"id": reg_id, "type": "Regulation", "properties": {
        "number": reg_id, "legislation_type": meta["legislation_type"],
        "legislation_sub_type": meta.get("legislation_sub_type"), "about": meta.get("regulation_title", ""),
        "year": meta["regulation_year"], "date": meta.get("issue_date"), "effective_date": meta.get("effective_date"),
        "is_amendment": meta.get("is_amendment", False), "status": "berlaku"}}]
    first = meta.get("chunk_index", 1) == 1
    front = meta["section_type"] == "front_matter"
    edges = []
    if front and first:
        edges += [edge("AMENDS", reg_id, a, "Regulation", "Regulation") for a in amends]
    if amends_reg and (not front or first) and not (
            meta.get("target_article") is None and meta.get("operation") == "delete"):
        edges.append(edge("AMENDS", reg_id, amends_reg, "Regulation", "Regulation"))
    if front and first:
        edges += [edge("REVOKES", reg_id, a, "Regulation", "Regulation") for a in ids(meta.get("revokes_regulations"))]
        edges += [edge("IMPLEMENTS", reg_id, a, "Regulation", "Regulation") for a in ids(meta.get("legal_bases"))]
    errors = []
    vid = None
    sub = meta.get("sub_chunk_index") or 1
    if meta["section_type"] == "body" and sub <= 1:
        op, art, target = meta.get("operation"), meta.get("article"), meta.get("target_article")
        if op is None and art is not None:
            vid, n, e = article(reg_id, reg_id, art, meta, chunk["text"], "original", None, True, True)
        elif target is not None and amends_reg and op in ("update", "insert", "delete"):
            kind = {"update": "amended", "insert": "original", "delete": "repealed"}[op]
            vid, n, e = article(reg_id, amends_reg, target, meta, chunk["text"], kind, op, op != "delete", False)
        else:
            n, e = [], []
            if op in ("update", "insert", "delete") and target is not None and amends_reg is None and len(amends) > 1:
                errors.append("VORN-KRV-GRAPH-MULTI-AMENDS-UNSUPPORTED")
            elif op == "insert" and target is None or (
                    op == "delete" and target is None and meta.get("amendment_group_level")):
                errors.append("VORN-KRV-GRAPH-GROUP-AMENDMENT-UNSUPPORTED")
            else:
                errors.append("VORN-KRV-GRAPH-UNHANDLED-CHUNK-SHAPE")
        nodes += n
        edges += e
    elif meta["section_type"] == "explanation":
        target = meta.get("target_article")
        explained = target if target else meta.get("article")
        if explained:
            reg = amends_reg if target and amends_reg else reg_id
            source = f"article_version:{reg}:{norm(explained)}:{s(meta['version_tag'])}"
            source_type, vid = "ArticleVersion", source
        else:
            source, source_type = reg_id, "Regulation"
        eid = "EXPL_" + hashlib.sha256(f"{source}\n{chunk['text']}".encode()).hexdigest()[:16]
        nodes.append({"id": eid, "type": "Explanation", "properties": {"id": eid, "text": chunk["text"]}})
        edges.append(edge("HAS_EXPLANATION", source, eid, source_type, "Explanation"))
    chunk_id, file_id = meta.get("chunk_id"), meta.get("file_id")
    for n in nodes:
        n["properties"]["chunk_id"] = chunk_id
        n["properties"]["file_id"] = file_id
    stubs, kept = [], set()
    for e in edges:
        if e.get("target_type") == "Regulation" and e["target"] != reg_id and e["target"] not in kept:
            kept.add(e["target"])
            stubs.append({"id": e["target"], "type": "Regulation", "properties": {}})
    nodes += stubs
    mentions = [{"type": "MENTIONS", "source": chunk_id, "target": n["id"], "source_type": "Chunk",
                 "target_type": n["type"]} for n in nodes] if chunk_id is not None else []
    for e in edges:
        if e["type"] in OWNED:
            e.setdefault("properties", {})["chunk_id"] = chunk_id
    out_nodes, new_nodes = [], set()
    for n in nodes:
        if n["id"] in seen_nodes or n["id"] in new_nodes:
            continue
        new_nodes.add(n["id"])
        out_nodes.append(n)
    out_nodes.append({"id": chunk_id, "type": "Chunk", "properties": {"id": chunk_id, "chunk_id": chunk_id,
                                                                     "file_id": file_id}})
    out_edges, new_edges = [], set()
    for e in edges:
        key = (e["source"], e["type"], e["target"]) + ((e["properties"]["chunk_id"],) if e["type"] in OWNED else ())
        if key in seen_edges or key in new_edges:
            continue
        new_edges.add(key)
        out_edges.append(e)
    seen_nodes |= new_nodes
    seen_edges |= new_edges
    out_meta = dict(meta, nodes=out_nodes, edges=out_edges + mentions)
    if meta_omissions or errors:
        out_meta["graph_generation_meta"] = (len(meta_omissions), errors)
    return dict(chunk, metadata=out_meta)


def peer(doc):
    seen_nodes, seen_edges = set(), set()
    return [peer_chunk(c, seen_nodes, seen_edges) for c in doc]


def comparable(chunks):
    """Nodes and edges as they must agree; the generation record by its counts and codes."""
    out = []
    for c in chunks:
        m = c["metadata"]
        record = m.get("graph_generation_meta")
        if isinstance(record, dict):
            record = (sum(o["count"] for o in record["omissions"]), [e["code"] for e in record["errors"]])
        out.append((m["nodes"], m["edges"], record))
    return out


def main():
    register_failure_sink(lambda record: None)  # the peer records nothing either
    docs = documents()
    generator = IDRegulationGraphDataGenerator()
    chunks = sum(len(d) for d in docs)
    for doc in docs[:len(NAMES)]:
        assert comparable(generator.generate(doc)) == comparable(peer(doc)), "the peer and ours disagree"

    def ours_one():
        for doc in docs:
            generator.generate(doc)

    def peer_one():
        for doc in docs:
            peer(doc)

    print(f"regulation graph data, {DOCUMENTS} documents, {chunks} chunks")
    with one_core():
        ratios = paired_ratios(ours_one, peer_one, rounds=5)
    print(report("one core: ours 1 thread vs peer 1 process", ratios))
    cores = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(cores) as threads, \
            concurrent.futures.ProcessPoolExecutor(cores) as procs:
        list(procs.map(peer, docs[:cores]))
        ratios = paired_ratios(
            lambda: list(threads.map(generator.generate, docs)),
            lambda: list(procs.map(peer, docs, chunksize=max(1, DOCUMENTS // (cores * 4)))), rounds=5)
    print(report(f"all cores: ours {cores} threads in 1 process vs peer {cores} processes", ratios))


if __name__ == "__main__":
    main()
