import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';

import * as tg from 'tandrel-grep';

import { collect, makeTree, scratch } from './fixture.mjs';

const BUFFERED = Symbol.for('tandrel-grep.buffered');

// One file of `lines` matching lines.
function manyMatches(dir, lines) {
  const file = path.join(dir, 'many.txt');
  fs.writeFileSync(file, 'x needle\n'.repeat(lines));
  return file;
}

// 2000 one-line files and a list of globs that every file is checked
// against: about a second of work for the library on one thread, with a
// small result (one match per file).
function slowSearch(t) {
  const root = scratch(t);
  for (let i = 0; i < 2000; i++) fs.writeFileSync(path.join(root, `f${i}.txt`), `line ${i} needle\n`);
  return [root, { exclude: Array.from({ length: 100000 }, (_, i) => `zz${i}*q?.c`) }];
}

test('break and return() stop the search; its thread ends at the next match', async (t) => {
  const file = manyMatches(scratch(t), 200000);
  let seen = 0;
  const iterator = tg.matches(file, 'needle');
  for await (const match of iterator) {
    assert.equal(match.line, ++seen);
    if (seen === 5) break;
  }
  assert.equal(seen, 5);
  assert.equal(iterator.count, undefined, 'a stopped search has no count');
  assert.deepEqual(await iterator.next(), { value: undefined, done: true });
  // A second stream of the same file after the stop runs whole.
  const again = tg.matches(file, 'needle', { maxResults: 3 });
  assert.equal((await collect(again)).length, 3);
  assert.equal(again.count, 3);

  // The stop reaches the library: the thread ends (`closed`) long before
  // the whole search could have run.
  const [root, options] = slowSearch(t);
  let started = performance.now();
  assert.equal((await collect(tg.matches(root, 'needle', options))).length, 2000);
  const whole = performance.now() - started;
  started = performance.now();
  const stream = tg.matches(root, 'needle', options);
  for await (const _ of stream) break;
  await stream.closed;
  const stopped = performance.now() - started;
  t.diagnostic(`whole search ${whole.toFixed(0)} ms, first match and stop ${stopped.toFixed(1)} ms`);
  assert.ok(stopped < whole / 4, `stopped after ${stopped} ms of a ${whole} ms search`);
});

test('an AbortSignal stops the stream: the pending next() rejects with its reason', async (t) => {
  const file = manyMatches(scratch(t), 200000);
  const controller = new AbortController();
  let seen = 0;
  await assert.rejects(
    (async () => {
      for await (const _ of tg.matches(file, 'needle', { signal: controller.signal })) {
        if (++seen === 10) controller.abort();
      }
    })(),
    { name: 'AbortError' },
  );
  assert.equal(seen, 10);
  const reason = new Error('enough');
  const aborted = tg.matches(file, 'needle', { signal: AbortSignal.abort(reason) });
  await assert.rejects(aborted.next(), (error) => error === reason);
  assert.deepEqual(await aborted.next(), { value: undefined, done: true });
  // Aborted while next() waits for a search that finds nothing for a while.
  const waiting = new AbortController();
  const slow = tg.matches(path.dirname(file), 'no such text', { signal: waiting.signal });
  const pending = slow.next();
  waiting.abort();
  await assert.rejects(pending, { name: 'AbortError' });
});

test('a consumer that pauses holds the search back', async (t) => {
  const file = manyMatches(scratch(t), 400000);
  const iterator = tg.matches(file, 'needle');
  const first = await iterator.next();
  assert.equal(first.value.line, 1);
  const rss = process.memoryUsage().rss;
  // Long enough for the whole file to be searched many times over.
  await new Promise((resolve) => setTimeout(resolve, 500));
  for (let i = 0; i < 3000; i++) await iterator.next();
  // What the package holds unread stays within a batch, whatever the
  // consumer does: not the 400,000 matches (40 MB as objects).
  assert.ok(iterator[BUFFERED] <= 1024, `buffered ${iterator[BUFFERED]}`);
  assert.ok(process.memoryUsage().rss - rss < 32 * 2 ** 20);
  let rest = 0;
  for await (const _ of iterator) rest++;
  assert.equal(1 + 3000 + rest, 400000);
  assert.equal(iterator.count, 400000);
});

test('the event loop stays responsive during a long search', async (t) => {
  const [root, options] = slowSearch(t);
  for (const run of [() => tg.search(root, 'needle', options), () => collect(tg.matches(root, 'needle', options))]) {
    const histogram = monitorEventLoopDelay({ resolution: 10 });
    histogram.enable();
    // The histogram records from its timer's second turn on.
    await new Promise((resolve) => setTimeout(resolve, 30));
    const started = performance.now();
    const result = await run();
    const elapsed = performance.now() - started;
    // A turn of the timer after the search, which records a block that
    // lasted until the search's end.
    await new Promise((resolve) => setTimeout(resolve, 50));
    histogram.disable();
    assert.equal(Array.isArray(result) ? result.length : result.totalMatches, 2000);
    // The histogram holds the time between the timer's turns, its 10 ms
    // period included.
    const worst = histogram.max / 1e6 - 10;
    t.diagnostic(`search ${elapsed.toFixed(0)} ms, event loop delay p50 ${(histogram.percentile(50) / 1e6 - 10).toFixed(1)} ms, max ${worst.toFixed(1)} ms`);
    // The bound leaves room for a loaded machine; a search on the
    // JavaScript thread would delay the timer by the whole search.
    assert.ok(elapsed > 500, `the search took only ${elapsed} ms`);
    assert.ok(worst < 250, `event loop delayed by ${worst} ms`);
  }
});

test('worker threads search and stream with the same results', async (t) => {
  const root = scratch(t);
  makeTree(root);
  const expected = (await tg.search(root, 'TODO', { ignoreCase: true })).matches;
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const tg = require('tandrel-grep');
    (async () => {
      const report = await tg.search(workerData, 'TODO', { ignoreCase: true });
      const streamed = [];
      for await (const m of tg.matches(workerData, 'TODO', { ignoreCase: true })) streamed.push(m);
      // One left running: the worker ends with it.
      const left = tg.matches(workerData, 'TODO');
      await left.next();
      parentPort.postMessage([report.matches, streamed]);
    })();
  `;
  const results = await Promise.all(
    Array.from({ length: 4 }, () => new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: root });
      worker.once('message', resolve);
      worker.once('error', reject);
    })),
  );
  for (const [report, streamed] of results) {
    assert.deepEqual(report, expected);
    assert.deepEqual(streamed, expected);
  }
  // A worker whose stream waits for a paused consumer ends like any other.
  const file = manyMatches(root, 100000);
  const worker = new Worker(`
    const tg = require('tandrel-grep');
    const it = tg.matches(require('node:worker_threads').workerData, 'needle');
    it.next().then(() => require('node:worker_threads').parentPort.postMessage('paused'));
  `, { eval: true, workerData: file });
  const [message, code] = await Promise.all([
    new Promise((resolve) => worker.once('message', resolve)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.deepEqual([message, code], ['paused', 0]);
});

test('a process whose streams are left unread still ends', (t) => {
  const dir = path.dirname(manyMatches(scratch(t), 100000));
  const run = spawnSync(process.execPath, ['-e', `
    const tg = require('tandrel-grep');
    const paused = tg.matches(${JSON.stringify(dir)}, 'needle');
    paused.next().then((m) => { console.log('first', m.value.line); });
    tg.matches(${JSON.stringify(dir)}, 'needle'); // never read, never started
  `], { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'first 1\n');
});

test('processes that end right after reading streams to their end exit cleanly', async (t) => {
  // A few matches among thousands of files: the search's end must not leave
  // a wake-up queued for a consumer whose environment is gone (it aborted
  // about one process in ten).
  const dir = scratch(t);
  const filler = 'filler line of a header\n'.repeat(60);
  for (let i = 0; i < 8000; i++) fs.writeFileSync(path.join(dir, `f${i}.h`), (i % 1000 === 7 ? 'x needle\n' : '') + filler);
  const script = `
    const tg = require('tandrel-grep');
    (async () => {
      let n = 0;
      for (const threads of [0, -1]) for await (const _ of tg.matches(${JSON.stringify(dir)}, 'needle', { threads })) n++;
      console.log(n);
    })();
  `;
  const runs = await Promise.all(
    Array.from({ length: 32 }, () => new Promise((resolve) => {
      const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (chunk) => { out += chunk; });
      child.stderr.on('data', (chunk) => { out += chunk; });
      child.on('close', (code, signal) => resolve({ code, signal, out }));
    })),
  );
  for (const run of runs) assert.deepEqual(run, { code: 0, signal: null, out: '16\n' });
});

// 1500 files of one line that the pattern takes milliseconds to refuse
// (the engine backtracks up to its limit): seconds of search with no match,
// where only the library's cancel descriptor can end it early.
const SLOW_PATTERN = 'hit|^(a|aa)+$';
function slowTree(t) {
  const root = scratch(t);
  for (let i = 0; i < 1500; i++) fs.writeFileSync(path.join(root, `f${i}.txt`), `${'a'.repeat(28)}!\n`);
  return root;
}

function threadCount() {
  return fs.readdirSync('/proc/self/task').length;
}

// The search's own thread is gone within the bound (joined, or at least ended).
async function threadsBackTo(count, boundMs) {
  const started = performance.now();
  while (threadCount() > count && performance.now() - started < boundMs) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return performance.now() - started;
}

test('a stop ends a search with no match ahead at once, not at its end', async (t) => {
  const root = slowTree(t);
  const options = { engine: 'pcre2' };
  const baseline = threadCount();
  const waitABit = () => new Promise((resolve) => setTimeout(resolve, 200));
  const cases = {
    'matches() and return()': async () => {
      const stream = tg.matches(root, SLOW_PATTERN, options);
      const pending = stream.next();
      await waitABit();
      await stream.return();
      assert.deepEqual(await pending, { value: undefined, done: true });
      await stream.closed;
    },
    'matches() and an AbortSignal': async () => {
      const controller = new AbortController();
      const stream = tg.matches(root, SLOW_PATTERN, { ...options, signal: controller.signal });
      const pending = stream.next();
      await waitABit();
      controller.abort();
      await assert.rejects(pending, { name: 'AbortError' });
      await stream.closed;
    },
    'search() and an AbortSignal': async () => {
      const controller = new AbortController();
      const searching = tg.search(root, SLOW_PATTERN, { ...options, signal: controller.signal });
      await waitABit();
      controller.abort();
      await assert.rejects(searching, { name: 'AbortError' });
    },
  };
  for (const [name, run] of Object.entries(cases)) {
    const started = performance.now();
    await run();
    const ended = await threadsBackTo(baseline, 3000);
    const total = performance.now() - started;
    t.diagnostic(`${name}: thread gone ${ended.toFixed(1)} ms after the stop settled`);
    assert.equal(threadCount(), baseline, `${name}: the search's thread still runs`);
    // The whole search takes 7 s or more; a generous bound for the stop.
    assert.ok(total < 3000, `${name}: ${total} ms`);
  }
  // Aborted before it starts: no search at all.
  await assert.rejects(tg.search(root, SLOW_PATTERN, { signal: AbortSignal.abort() }), { name: 'AbortError' });
  await assert.rejects(tg.search(root, 'x', { signal: 'no' }), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('a match held back while a busy search wakes the consumer less often still arrives while it runs', async (t) => {
  const [root, options] = slowSearch(t);
  // Two files next to each other early in the walk (rewriting a file keeps
  // its place) hold the only matches: the second one comes a moment after
  // the first, within the time the stream holds matches back, and then the
  // search finds nothing for most of a second.
  const order = (await collect(tg.matches(root, 'needle'))).map((match) => match.file);
  for (const file of order.slice(100, 102)) fs.writeFileSync(file, 'hit\n');
  const started = performance.now();
  const times = [];
  for await (const _ of tg.matches(root, 'hit', options)) times.push(performance.now() - started);
  const whole = performance.now() - started;
  assert.equal(times.length, 2);
  t.diagnostic(`matches at ${times.map((ms) => ms.toFixed(1)).join(' and ')} ms of a ${whole.toFixed(0)} ms search`);
  assert.ok(times[1] - times[0] < Math.min(200, whole / 3), `the second match waited ${times[1] - times[0]} ms`);
});
