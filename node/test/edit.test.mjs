import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import * as tg from 'tandrel-grep';

import { batchOracle, scratch } from './fixture.mjs';

test('line edits keep the encoding and line endings; readLines numbers them', async (t) => {
  const dir = scratch(t);
  const crlf = path.join(dir, 'crlf.txt');
  fs.writeFileSync(crlf, 'one\r\ntwo\r\nthree\r\n');
  await tg.replaceLines(crlf, 2, 2, 'TWO\n');
  await tg.insertLines(crlf, 1, 'zero');
  await tg.insertLines(crlf, 99, Buffer.from('last'));
  await tg.deleteLines(crlf, 4, 4);
  assert.equal(fs.readFileSync(crlf, 'latin1'), 'zero\r\none\r\nTWO\r\nlast\r\n');
  assert.equal(await tg.readLines(crlf, 2, 3), '2: one\n3: TWO\n');
  assert.equal(await tg.readLines(crlf, 3), '3: TWO\n4: last\n');
  assert.equal(await tg.readLines(crlf), '1: zero\n2: one\n3: TWO\n4: last\n');

  const utf16 = path.join(dir, 'utf16.txt');
  fs.writeFileSync(utf16, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('a\nb\n', 'utf16le')]));
  await tg.replaceLines(utf16, 2, 2, 'é');
  assert.deepEqual(fs.readFileSync(utf16), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('a\né\n', 'utf16le')]));

  const empty = path.join(dir, 'empty.txt');
  fs.writeFileSync(empty, '');
  assert.equal(await tg.readLines(empty), '', 'a file without lines is an empty excerpt, not an error');
});

test('file errors carry code, errno and path as fs errors do', async (t) => {
  const dir = scratch(t);
  const missing = path.join(dir, 'missing.c');
  const rows = [
    [() => tg.readLines(missing), missing, 'ENOENT', -2],
    [() => tg.replaceLines(Buffer.from(missing), 1, 1, 'x'), Buffer.from(missing), 'ENOENT', -2],
    [() => tg.readLines(dir), dir, 'EISDIR', -21],
  ];
  for (const [call, shown, code, errno] of rows) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof tg.TandrelGrepError && error instanceof Error);
      assert.equal(error.name, 'TandrelGrepError');
      assert.match(error.message, /^Cannot open file '.*': /);
      assert.deepEqual([error.code, error.errno, error.path], [code, errno, shown]);
      return true;
    });
  }
  const three = path.join(dir, 'three.txt');
  fs.writeFileSync(three, 'a\nb\nc\n');
  await assert.rejects(tg.readLines(three, 9), (error) => {
    assert.equal(error.message, 'File has only 3 lines, requested start at line 9');
    assert.deepEqual([error.code, error.errno, error.path], [undefined, undefined, undefined]);
    return true;
  });
  for (const [call, type, message] of [
    [() => tg.deleteLines(three, 3, 2), RangeError, /end \(2\) must not be below start \(3\)/],
    [() => tg.replaceLines(three, 1.5, 2, ''), TypeError, /start must be an integer/],
    [() => tg.replaceLines(three, 1, 2, 7), TypeError, /text must be a string or a Buffer/],
    [() => tg.readLines(three, 0, 2 ** 31), RangeError, /end \(2147483648\) does not fit in 32 bits/],
  ]) {
    await assert.rejects(call(), (error) => error instanceof type && message.test(error.message));
  }
  assert.equal(fs.readFileSync(three, 'utf8'), 'a\nb\nc\n');
});

test('batch: an array, { edits }, or a JSON text; per-file failures in the report', async (t) => {
  const dir = scratch(t);
  const a = path.join(dir, 'a.txt');
  const b = path.join(dir, 'b.txt');
  fs.writeFileSync(a, '1\n2\n3\n');
  fs.writeFileSync(b, 'x\n');
  const report = await tg.batch([
    { file: a, startLine: 1, endLine: 1, newText: 'one' },
    { file: Buffer.from(a), startLine: 3, endLine: 2, newText: 'two and a half\n' },
    { file: path.join(dir, 'nope.txt'), startLine: 1, endLine: 1, newText: 'z' },
  ]);
  assert.deepEqual(report, {
    success: false,
    filesModified: 1,
    totalEdits: 3,
    errors: [`${path.join(dir, 'nope.txt')}: Cannot open file '${path.join(dir, 'nope.txt')}': No such file or directory`],
  });
  assert.equal(fs.readFileSync(a, 'utf8'), 'one\n2\ntwo and a half\n3\n');
  assert.deepEqual(await tg.batch({ edits: [{ file: b, startLine: 1, endLine: 1 }] }), {
    success: true, filesModified: 1, totalEdits: 1, errors: [],
  });
  assert.equal(fs.readFileSync(b, 'utf8'), '');
  const text = JSON.stringify([{ file_path: b, start_line: 1, end_line: 0, new_text: 'y\n' }]);
  assert.equal((await tg.batch(text)).filesModified, 1);
  assert.equal(fs.readFileSync(b, 'utf8'), 'y\n');

  for (const [edits, message] of [
    ['', 'Empty batch instructions JSON'],
    ['[1,', 'Invalid JSON in batch instructions'],
    ['{"x":1}', "Expected 'edits' array in JSON"],
  ]) {
    await assert.rejects(tg.batch(edits), (error) => error instanceof tg.TandrelGrepError && error.message === message);
  }
  for (const [edits, message, options] of [
    [[42], /edits\[0\] must be an edit object/],
    [[{ file: a, start_line: 1, endLine: 1 }], /edits\[0\]: unknown member 'start_line'/],
    [[{ file: a, startLine: '1', endLine: 1 }], /edits\[0\]\.startLine must be an integer/],
    [[{ file: Buffer.from([0xff]), startLine: 1, endLine: 1 }], /edits\[0\]\.file is not valid UTF-8/],
    [{ edits: [], dry_run: true }, /batch: unknown member 'dry_run' \(known: edits, dryRun, atomic, undo, within, diff\)/],
    [{ edits: [], atomic: 1 }, /batch\.atomic must be a boolean/],
    [[{ root: dir, pattern: 'x', replacement: 'y', ignoreCas: true }], /edits\[0\]: unknown member 'ignoreCas'/],
    [[{ root: dir, pattern: 'x', replacement: 'y', include: 7 }], /edits\[0\]\.include must be a string or an array/],
    [[{ root: dir, pattern: 'x' }], /edits\[0\]\.replacement must be a string/],
    [[{ file: a, oldText: 'x', all: 'yes' }], /edits\[0\]\.all must be a boolean/],
    [[], /options: unknown member 'dry_run'/, { dry_run: true }],
    [[], /options\.undo must be a boolean/, { undo: 'yes' }],
    ['[]', /batch: give dryRun, atomic, undo and within as members of the JSON text/, { dryRun: true }],
    [7, /batch takes an array of edits/],
  ]) {
    await assert.rejects(tg.batch(edits, options), message);
  }
  assert.equal(fs.readFileSync(a, 'utf8'), 'one\n2\ntwo and a half\n3\n');
});

// What batch() should answer, from the library's report for the same batch.
function reportOf(doc) {
  const report = { success: doc.success, filesModified: doc.files_modified, totalEdits: doc.total_edits, errors: doc.errors };
  if ('files' in doc) report.files = doc.files;
  if ('undo' in doc) report.undo = doc.undo;
  return report;
}

function snapshot(root) {
  const out = {};
  for (const name of fs.readdirSync(root, { recursive: true }).sort()) {
    const full = path.join(root, name);
    if (fs.statSync(full).isFile()) out[name] = fs.readFileSync(full, 'latin1');
  }
  return out;
}

test('batch options and item kinds give the library\'s report and files for the same JSON', async (t) => {
  const dir = scratch(t);
  const tree = path.join(dir, 'tree');
  const inside = path.join(tree, 'in');
  const a = path.join(inside, 'a.txt');
  const b = path.join(inside, 'b.txt');
  const out = path.join(tree, 'out.txt');
  const initial = { 'in/a.txt': 'one\ntwo\nthree\n', 'in/b.txt': 'alpha beta\r\nalpha\r\n', 'out.txt': 'alpha\n' };
  const reset = () => {
    fs.rmSync(tree, { recursive: true, force: true });
    fs.mkdirSync(inside, { recursive: true });
    for (const [name, text] of Object.entries(initial)) fs.writeFileSync(path.join(tree, name), text);
  };
  const lineA = { file: a, startLine: 2, endLine: 2, newText: 'TWO' };
  const lineJson = { file: a, start_line: 2, end_line: 2, new_text: 'TWO' };
  const texts = [
    { file: b, oldText: 'alpha', newText: 'omega', all: true },
    { file: Buffer.from(out), oldText: 'alpha', newText: 'beta' },
  ];
  const textsJson = [
    { file: b, old_text: 'alpha', new_text: 'omega', all: true },
    { file: out, old_text: 'alpha', new_text: 'beta' },
  ];
  const dryJson = { dry_run: true, edits: [lineJson, ...textsJson] };
  // [what, batch()'s arguments, the same batch as library JSON, files changed]
  const rows = [
    ['dry run: diffs, nothing written', [[lineA, ...texts], { dryRun: true }], dryJson, false],
    ['a JSON text with dry_run keeps its diffs', [JSON.stringify(dryJson)], dryJson, false],
    ['atomic: a failed file stops all', [[lineA, { file: b, oldText: 'gamma' }], { atomic: true }],
      { atomic: true, edits: [lineJson, { file: b, old_text: 'gamma', new_text: '' }] }, false],
    ['undo, the nth occurrence', [[lineA, { file: b, oldText: 'alpha', newText: 'A', occurrence: 2 }], { undo: true }],
      { undo: true, edits: [lineJson, { file: b, old_text: 'alpha', new_text: 'A', occurrence: 2 }] }, true],
    ['within refuses a file outside', [[lineA, ...texts], { within: pathToFileURL(inside) }],
      { within: inside, edits: [lineJson, ...textsJson] }, true],
    ['pattern items with search options, object form with diff',
      [{ diff: true, edits: [
        { root: tree, pattern: 'ALPHA', replacement: 'Z', ignoreCase: true, include: '*.txt', excludeDirs: ['in'], expectCount: 1 },
        { root: inside, pattern: '(al)pha', replacement: '${1}fa', regex: true, engine: 'pcre2' },
        { root: inside, pattern: 'beta', replacement: 'x', expectCount: 9 },
      ] }],
      { diff: true, edits: [
        { root: tree, pattern: 'ALPHA', replacement: 'Z', ignore_case: true, include_globs: ['*.txt'], exclude_dirs: ['in'], expect_count: 1 },
        { root: inside, pattern: '(al)pha', replacement: '${1}fa', regex: true, engine: 'pcre2' },
        { root: inside, pattern: 'beta', replacement: 'x', expect_count: 9 },
      ] }, true],
  ];
  for (const [what, args, json, changes] of rows) {
    reset();
    const report = await tg.batch(...args);
    const after = snapshot(tree);
    assert.equal(JSON.stringify(after) !== JSON.stringify(initial), changes, what);
    if (report.undo !== undefined) {
      // Fed back, the undo text gives the files their bytes again.
      assert.equal((await tg.batch(report.undo)).success, true, what);
      assert.deepEqual(snapshot(tree), initial, what);
    }
    reset();
    assert.deepEqual(report, reportOf(batchOracle(json)), what);
    assert.deepEqual(after, snapshot(tree), what);
  }
});
