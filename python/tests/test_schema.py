"""The JSON Schemas of docs/schema against real texts of the library, and
against the examples of docs/json.md."""

from __future__ import annotations

import ast
import json
import re
import subprocess
from pathlib import Path
from typing import Any, Dict, List

import jsonschema
import pytest

import tandrel_grep as tg
from conftest import SOURCE_DIR, write_tree

# The raw exports: the schemas are about the library's own texts, byte for
# byte, not about what the package makes of them.
lib = tg._api._lib


def validator(schemas: Dict[str, dict], name: str) -> jsonschema.Draft202012Validator:
    store = {s["$id"]: s for s in schemas.values()}
    resolver = jsonschema.RefResolver.from_schema(schemas[name], store=store)
    return jsonschema.Draft202012Validator(schemas[name], resolver=resolver)


def check(schemas: Dict[str, dict], name: str, text: bytes) -> Any:
    doc = json.loads(text)
    validator(schemas, name).validate(doc)
    # JSON Schema cannot see member order; the library's order is the order of
    # the schema's "properties" (those of extension options only when asked for).
    props = list(schemas[name].get("properties", {}))
    if isinstance(doc, dict) and schemas[name].get("additionalProperties") is False:
        required = schemas[name].get("required", props)
        assert list(doc) == [p for p in props if p in doc or p in required], text
    return doc


def test_every_schema_is_valid(schemas: Dict[str, dict]) -> None:
    assert {"match", "report", "search-error", "options", "batch-instructions", "batch-report"} <= set(schemas)
    for schema in schemas.values():
        jsonschema.Draft202012Validator.check_schema(schema)


def test_real_search_texts(schemas: Dict[str, dict], tree: Path) -> None:
    root = bytes(tree)
    for options in (None, b"", b'{"context_lines":2}', b'{"pattern":"ignored","max_results":1}',
                    b'{"submatches":true,"context_lines":1}'):
        doc = check(schemas, "report", lib.grep_search_json(root, b"TODO", options))
        assert doc["matches"]
        for match in doc["matches"]:
            check(schemas, "match", json.dumps(match).encode())
    check(schemas, "report", lib.grep_search_json(root, b"absent text", None))

    streamed: List[bytes] = []
    callback = tg._native.STREAM_CALLBACK(lambda text: streamed.append(text))
    assert lib.grep_search_stream(root, b"todo", b'{"ignore_case":true,"context_lines":1}', callback) == 3
    assert len(streamed) == 3
    for text in streamed:
        assert text.startswith(b'{"file":') and not text.endswith(b"\n")
        check(schemas, "match", text)


@pytest.mark.parametrize(
    "root, options, message",
    [
        (None, None, "root_path and pattern are required"),
        (b".", b'{"regex": tru}', 'Invalid JSON in options: {"regex": tru}'),
        (b".", b" ", "Invalid JSON in options:  "),
        (b".", b'{"a": "' + b'\\"' * 400 + b"}", None),  # unterminated; cut to fit, still JSON
    ],
)
def test_real_error_documents(schemas: Dict[str, dict], root: Any, options: Any, message: Any) -> None:
    text = lib.grep_search_json(root, b"x", options)
    assert len(text) <= 511
    doc = check(schemas, "search-error", text)
    if message is not None:
        assert doc["error"] == message


def test_real_batch_texts(schemas: Dict[str, dict], tmp_path: Path) -> None:
    f = write_tree(tmp_path, {"f.txt": b"a\nb\n"}) / "f.txt"
    texts = [
        json.dumps([{"file": str(f), "start_line": 1, "end_line": 1, "new_text": "A"}]),
        json.dumps({"edits": [{"file_path": str(f), "start_line": 3, "end_line": 2, "new_text": "c"}]}),
        json.dumps({"edits": [{"file": str(f), "start_line": 1, "end_line": 2}, {"file": str(f), "start_line": 2}]}),
        json.dumps([{"file": str(tmp_path / 'no"such\\file')}]),
    ]
    for text in texts:
        check(schemas, "batch-instructions", text.encode())
        check(schemas, "batch-report", lib.grep_batch_replace_json(text.encode()))
    for fixed in (None, b"", b"[", b"{}", b"7"):
        doc = check(schemas, "batch-report", lib.grep_batch_replace_json(fixed))
        assert doc["success"] is False and len(doc["errors"]) == 1


def test_texts_the_package_writes(schemas: Dict[str, dict], tree: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    sent: Dict[str, List[bytes]] = {"options": [], "instructions": []}
    real_search, real_batch = lib.grep_search_json, lib.grep_batch_replace_json

    class Spy:
        def grep_search_json(self, root: bytes, pattern: bytes, options: Any) -> bytes:
            sent["options"].append(options or b"{}")
            return real_search(root, pattern, options)

        def grep_batch_replace_json(self, instructions: bytes) -> bytes:
            sent["instructions"].append(instructions)
            return real_batch(instructions)

        def __getattr__(self, name: str) -> Any:
            return getattr(lib, name)

    monkeypatch.setattr(tg._api, "_lib", Spy())
    tg.search(tree, "todo", regex=True, ignore_case=True, whole_word=True, max_results=5, context=1,
              include=["*.c", "a,b"], exclude="*.md", exclude_dirs=("build",))
    tg.search(tree, "todo")
    f = write_tree(tree, {"f.txt": b"x\n"}) / "f.txt"
    tg.batch([tg.Edit(f, 1, 1, "y"), {"file_path": str(f), "start_line": 2, "end_line": 1, "new_text": "z"}])
    assert len(sent["options"]) == 2 and len(sent["instructions"]) == 1
    for text in sent["options"]:
        check(schemas, "options", text)
    assert json.loads(sent["options"][0])["include_globs"] == ["*.c", "a,b"]
    check(schemas, "batch-instructions", sent["instructions"][0])


@pytest.mark.parametrize(
    "name, doc",
    [
        ("report", {"matches": [], "total_matches": 0, "files_searched": 0}),
        ("report", {"matches": [{"file": "f", "line": 1, "col": -1, "text": "", "context": []}],
                    "total_matches": 1, "files_searched": 1, "duration_ms": 0}),
        ("match", {"file": "f", "line": 1, "col": 1, "text": "", "context": [1]}),
        ("search-error", {"total_matches": 1, "files_searched": 0, "duration_ms": 0, "matches": [], "error": ""}),
        ("batch-report", {"success": True, "files_modified": 0, "total_edits": 0, "errors": ["x: y"]}),
        ("batch-report", {"success": False, "files_modified": 0, "total_edits": 0, "errors": "Invalid JSON"}),
        ("batch-instructions", [{"start_line": 1}]),
        ("batch-instructions", {"edits": [{"file": 3, "file_path": "f"}]}),
        ("options", {"max_results": 10.5}),
        ("options", {"include_globs": ["*.c", 3]}),
    ],
)
def test_schemas_refuse_wrong_texts(schemas: Dict[str, dict], name: str, doc: Any) -> None:
    with pytest.raises(jsonschema.ValidationError):
        validator(schemas, name).validate(doc)


_BLOCK = re.compile(r"(?:<!-- schema: ([\w-]+) -->\s*)?```(\w+)\n(.*?)```", re.S)
_ARG = re.compile(r'"(?:[^"\\]|\\.)*"|NULL|-?\d+|on_match')


def _duration_free(text: str) -> str:
    return re.sub(r'"duration_ms":\d+', '"duration_ms":0', text)


def _run_call(call: str) -> str:
    """Runs one C call of the document through the raw exports."""
    name, args_text = re.fullmatch(r"(grep_\w+)\((.*)\)", call.strip()).groups()  # type: ignore[union-attr]
    args: List[Any] = []
    for token in _ARG.findall(args_text):
        if token.startswith('"'):
            args.append(ast.literal_eval(token).encode())
        elif token == "NULL":
            args.append(None)
        elif token == "on_match":
            texts: List[bytes] = []
            args.append(tg._native.STREAM_CALLBACK(texts.append))
        else:
            args.append(int(token))
    result = getattr(lib, name)(*args)
    if name == "grep_search_stream":
        return "".join(t.decode() + "\n" for t in texts)
    return result.decode()


def test_examples_of_the_json_document(schemas: Dict[str, dict], tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Each call shown in docs/json.md runs again, in order, on the demo tree
    # the document builds; the block after it is its output. Each example that
    # follows a schema marker is checked against that schema.
    text = (SOURCE_DIR / "docs" / "json.md").read_text()
    demo = re.search(r"<!-- demo tree -->\s*```sh\n(.*?)```", text, re.S)
    assert demo
    monkeypatch.chdir(tmp_path)
    subprocess.run(["bash", "-euc", demo.group(1)], check=True)
    pending = None
    schemas_seen = set()
    for schema, lang, body in _BLOCK.findall(text):
        if lang == "c":
            assert pending is None, f"no output shown for {pending}"
            pending = body
            continue
        if pending is not None and lang in ("json", "text"):
            actual = _run_call(pending)
            if lang == "json":
                assert _duration_free(actual).strip() == _duration_free(body).strip(), pending
            else:
                assert actual.rstrip("\n") == body.rstrip("\n"), pending
            pending = None
        if schema:
            schemas_seen.add(schema)
            for line in body.strip().splitlines():
                check(schemas, schema, line.encode())
    assert pending is None
    assert schemas_seen == set(schemas)
