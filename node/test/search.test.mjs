import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as tg from 'tandrel-grep';

import { collect, makeTree, oracle, scratch } from './fixture.mjs';

// Each row: the package's options, the library options text they must give
// (what the C exports are called with), and patterns of its own if any.
const CASES = [
  [undefined, null],
  [{}, null],
  [{ ignoreCase: true }, '{"ignore_case":true}'],
  [{ caseSensitive: false, wholeWord: true }, '{"case_sensitive":false,"whole_word":true}'],
  [{ wholeWord: true, ignoreCase: true }, '{"whole_word":true,"ignore_case":true}'],
  [{ regex: true, ignoreCase: false }, '{"regex":true}'],
  [{ context: 1, include: '*.c' }, '{"context_lines":1,"include_globs":["*.c"]}'],
  [{ include: ['*.c', '*.h'], exclude: ['util*'] }, '{"include_globs":["*.c","*.h"],"exclude_globs":["util*"]}'],
  [{ excludeDirs: 'docs', maxResults: 2 }, '{"exclude_dirs":["docs"],"max_results":2}'],
  [{ hidden: true, builtinExcludes: false }, '{"hidden":true,"builtin_excludes":false}'],
  [{ submatches: true, ignoreCase: true }, '{"submatches":true,"ignore_case":true}'],
  [{ threads: 3, gitignore: true, timeoutMs: 60000 }, '{"threads":3,"gitignore":true,"timeout_ms":60000}'],
  [{ regex: true, engine: 're2' }, '{"regex":true,"engine":"re2"}'],
  [{ regex: true, engine: 'pcre2', ignoreCase: true }, '{"regex":true,"engine":"pcre2","ignore_case":true}'],
  [{ engine: 'pcre2', multiline: true }, '{"engine":"pcre2","multiline":true}', ['parse \\*/\\n\\s+return', 'TODO.*\\r?\\n']],
  [{ invert: true, include: '*.h' }, '{"invert":true,"include_globs":["*.h"]}'],
  [{ lineMatch: true }, '{"line_match":true}', ['TODO again', '#define TODO_MAX 4']],
  [{ patterns: ['CRLF', 'parse'], maxPerFile: 1 }, '{"patterns":["CRLF","parse"],"max_per_file":1}'],
  [{ filesWithoutMatch: true }, '{"files_without_match":true}'],
  [{ maxDepth: 0, maxFilesize: 40 }, '{"max_depth":0,"max_filesize":40}'],
  [{ reportErrors: true, context: 1 }, '{"report_errors":true,"context_lines":1}'],
  [{ followLinks: false, reportErrors: true }, '{"follow_links":false,"report_errors":true}'],
  [{ binary: 'text' }, '{"binary":"text"}'],
  [{ types: 'c', typesNot: ['markdown'] }, '{"types":["c"],"types_not":["markdown"]}'],
];

test('search() and matches() give the C exports\' texts', async (t) => {
  const root = scratch(t);
  makeTree(root);
  for (const [which, [pattern, regexPattern]] of [['TODO', 'T[aeiou]D'], ['todo', 'todo_\\w+']].entries()) {
    for (const [options, json, own] of CASES) {
      const used = own ? own[which] : options?.regex ? regexPattern : pattern;
      const [report, stream, count] = oracle(root, used, json);
      const got = await tg.search(root, used, options);
      const what = `${used} ${json}`;
      // The objects in the report's member order, down to every match's keys.
      const camel = (key) => key.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
      const members = ['matches', 'totalMatches', 'filesSearched', 'durationMs', 'timedOut'];
      for (const key of Object.keys(report)) if (!members.includes(camel(key))) members.push(camel(key));
      assert.deepEqual(Object.keys(got), members, what);
      assert.equal(JSON.stringify(got.matches), JSON.stringify(report.matches), what);
      assert.deepEqual(got.matches, report.matches, what);
      assert.equal(got.totalMatches, report.total_matches, what);
      assert.equal(got.filesSearched, report.files_searched, what);
      assert.deepEqual(got.files, report.files, what);
      assert.deepEqual(got.errors, report.errors, what);
      assert.equal(got.timedOut, false);
      assert.equal(typeof got.durationMs, 'number');
      const streamed = [];
      const iterator = tg.matches(root, used, options);
      for await (const match of iterator) streamed.push(match);
      assert.deepEqual(streamed, stream, what);
      assert.equal(iterator.count, count, what);
    }
  }
});

test('paths as Buffer, string and URL; a name that is not UTF-8', async (t) => {
  const root = scratch(t);
  const latin1 = makeTree(root);
  const one = await tg.search(latin1, 'TODO');
  assert.equal(one.totalMatches, 1);
  // The library writes the invalid byte as U+FFFD.
  assert.equal(one.matches[0].file, path.join(root, 'src', 'caf\ufffd.txt'));
  const [byBuffer, byString] = await Promise.all([tg.search(Buffer.from(root), 'TODO'), tg.search(root, 'TODO')]);
  assert.deepEqual(byBuffer.matches, byString.matches);
  assert.equal(byBuffer.totalMatches, 6);
  const viaUrl = await tg.search(new URL(`file://${path.join(root, 'src', 'util.h')}`), Buffer.from('todo'));
  assert.deepEqual(viaUrl.matches.map((m) => m.line), [2]);
  assert.equal(await tg.readLines(latin1), '1: TODO in a Latin-1 name\n');
});

test('what the library refuses rejects with its message', async (t) => {
  const root = scratch(t);
  makeTree(root);
  for (const [pattern, options, message] of [
    ['(', { engine: 'pcre2' }, /^Invalid pattern: missing closing parenthesis/],
    ['(', { engine: 're2' }, /^Invalid pattern: /],
    ['x', { engine: 'nope' }, /^Unknown engine in options/],
  ]) {
    const refused = (error) => error instanceof tg.TandrelGrepError && message.test(error.message) && error.code === undefined;
    await assert.rejects(tg.search(root, pattern, options), refused);
    await assert.rejects(collect(tg.matches(root, pattern, options)), refused);
  }
});

test('options: unknown members and wrong types are refused before any search', async () => {
  const rows = [
    [{ ignoreCas: true }, TypeError, /unknown option 'ignoreCas'/],
    [{ ignore_case: true }, TypeError, /unknown option 'ignore_case'/],
    [{ signal: 'stop' }, TypeError, /options\.signal must be an AbortSignal/],
    [{ ignoreCase: 'yes' }, TypeError, /options\.ignoreCase must be a boolean/],
    [{ maxResults: 2.5 }, TypeError, /options\.maxResults must be an integer/],
    [{ context: 2 ** 31 }, RangeError, /options\.context \(2147483648\) does not fit in 32 bits/],
    [{ include: [1] }, TypeError, /options\.include must hold string globs/],
    [{ engine: true }, TypeError, /options\.engine must be a string/],
    [{ patterns: [1] }, TypeError, /options\.patterns must be a string or an array of strings/],
    [{ maxFilesize: 1.5 }, TypeError, /options\.maxFilesize must be an integer/],
    [{ exclude: 3 }, TypeError, /options\.exclude must be a string or an array/],
    ['regex', TypeError, /options must be an object/],
  ];
  for (const [options, type, message] of rows) {
    await assert.rejects(tg.search('.', 'x', options), (error) => error instanceof type && message.test(error.message));
    assert.throws(() => tg.matches('.', 'x', options), (error) => error instanceof type && message.test(error.message));
  }
  for (const [root, pattern, message] of [
    [42, 'x', /root must be a string, a Buffer or a file: URL/],
    ['a\0b', 'x', /root must not hold a NUL byte/],
    ['.', 'x\0', /pattern must not hold a NUL byte/],
    ['.', null, /pattern must be a string or a Buffer/],
  ]) {
    await assert.rejects(tg.search(root, pattern), message);
  }
  assert.throws(() => tg.matches('.', 'x', { signal: 'stop' }), /options\.signal must be an AbortSignal/);
});

test('OPTION_NAMES are the options index.d.ts declares', () => {
  assert.deepEqual([...tg.OPTION_NAMES].sort(), [
    'binary', 'builtinExcludes', 'caseSensitive', 'context', 'engine', 'exclude', 'excludeDirs',
    'filesWithoutMatch', 'followLinks', 'gitignore', 'hidden', 'ignoreCase', 'include', 'invert', 'lineMatch',
    'maxDepth', 'maxFilesize', 'maxPerFile', 'maxResults', 'multiline', 'patterns', 'regex', 'reportErrors',
    'submatches', 'threads', 'timeoutMs', 'types', 'typesNot', 'wholeWord',
  ]);
});

test('many concurrent searches from one process agree with one', async (t) => {
  const root = scratch(t);
  makeTree(root);
  const one = await tg.search(root, 'TODO', { ignoreCase: true, context: 1 });
  const all = await Promise.all(
    Array.from({ length: 32 }, (_, i) =>
      i % 2 ? tg.search(root, 'TODO', { ignoreCase: true, context: 1 }) : collect(tg.matches(root, 'TODO', { ignoreCase: true, context: 1 })),
    ),
  );
  for (const [i, got] of all.entries()) {
    assert.deepEqual(i % 2 ? got.matches : got, one.matches);
  }
});

test('a report or stream of many batches is the collected one', async (t) => {
  const root = scratch(t);
  makeTree(root);
  // More matches than one batch holds, over files of every size.
  const lines = Array.from({ length: 30000 }, (_, i) => (i % 3 ? `TODO ${i} caf\u00e9` : `line ${i}`));
  fs.writeFileSync(path.join(root, 'src', 'many.txt'), lines.join('\n') + '\n');
  for (let i = 0; i < 50; i++) fs.writeFileSync(path.join(root, 'src', `f${i}.c`), 'TODO\n'.repeat(i));
  for (const [options, json] of [
    [{ context: 1, threads: 4 }, '{"context_lines":1,"threads":4}'],
    [{ submatches: true, maxResults: 12345 }, '{"submatches":true,"max_results":12345}'],
    [{ filesWithoutMatch: true, reportErrors: true }, '{"files_without_match":true,"report_errors":true}'],
  ]) {
    const [report, stream] = oracle(root, 'TODO', json);
    // A consumer that pauses after its first match, so that the stream's
    // batches pile up to its bound before it reads on.
    const streamed = [];
    for await (const item of tg.matches(root, 'TODO', options)) {
      if (streamed.push(item) === 1) await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.deepEqual(streamed, stream, json);
    const got = await tg.search(root, 'TODO', options);
    const { duration_ms: _, ...counters } = report;
    const { durationMs: __, ...gotCounters } = got;
    assert.equal(JSON.stringify(gotCounters.matches), JSON.stringify(counters.matches), json);
    assert.deepEqual(gotCounters, {
      matches: counters.matches,
      totalMatches: counters.total_matches,
      filesSearched: counters.files_searched,
      timedOut: false,
      ...(counters.files ? { files: counters.files } : {}),
      ...(counters.errors ? { errors: counters.errors } : {}),
    }, json);
  }
});
