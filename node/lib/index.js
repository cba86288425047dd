'use strict';
// tandrel-grep for Node.js: searches, line edits and excerpts of
// libtandrel-grep, run off the JavaScript thread.

const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');

const binding = require('../build/Release/tandrel_grep.node');
const { TandrelGrepError, errorFromMessage } = require('./errors');
const { OPTIONS, libraryOptions, optionsJson, int32, boolean, describe } = require('./options');

const LIBRARY_NAME = 'libtandrel-grep.so.1';
const ENV_VARIABLE = 'TANDREL_GREP_LIBRARY';

// TANDREL_GREP_LIBRARY when set (and then only it: an explicit choice is
// never silently replaced by another library), else a copy beside the
// package, else the system's.
function loadLibrary() {
  const override = process.env[ENV_VARIABLE];
  const candidates = [];
  if (override) {
    candidates.push([override, ENV_VARIABLE]);
  } else {
    const bundled = path.join(__dirname, LIBRARY_NAME);
    if (fs.existsSync(bundled)) candidates.push([bundled, 'beside the package']);
    candidates.push([LIBRARY_NAME, 'system library path']);
  }
  const tried = [];
  for (const [candidate, origin] of candidates) {
    try {
      return binding.load(candidate);
    } catch (error) {
      tried.push(`  ${candidate} (${origin}): ${error.message}`);
    }
  }
  throw new Error(
    `tandrel-grep cannot load ${LIBRARY_NAME}. Tried:\n${tried.join('\n')}\n` +
      `Install the library, or set ${ENV_VARIABLE} to the path of ${LIBRARY_NAME}.`,
  );
}

const LIBRARY_PATH = loadLibrary();

function invalidArgument(message, code) {
  const error = new TypeError(message);
  error.code = code;
  return error;
}

// A path as the library takes it: the bytes of a Buffer (for names that
// are not UTF-8), a string's UTF-8, or a file: URL, as fs takes them.
function pathBytes(value, what) {
  let bytes;
  if (typeof value === 'string') {
    bytes = Buffer.from(value, 'utf8');
  } else if (value instanceof Uint8Array) {
    bytes = Buffer.from(value);
  } else if (value instanceof URL) {
    bytes = Buffer.from(fileURLToPath(value), 'utf8');
  } else {
    throw invalidArgument(
      `${what} must be a string, a Buffer or a file: URL, not ${describe(value)}`,
      'ERR_INVALID_ARG_TYPE',
    );
  }
  if (bytes.includes(0)) throw invalidArgument(`${what} must not hold a NUL byte`, 'ERR_INVALID_ARG_VALUE');
  return bytes;
}

function textBytes(value, what) {
  let bytes;
  if (typeof value === 'string') bytes = Buffer.from(value, 'utf8');
  else if (value instanceof Uint8Array) bytes = Buffer.from(value);
  else throw invalidArgument(`${what} must be a string or a Buffer, not ${describe(value)}`, 'ERR_INVALID_ARG_TYPE');
  if (bytes.includes(0)) throw invalidArgument(`${what} must not hold a NUL byte`, 'ERR_INVALID_ARG_VALUE');
  return bytes;
}

function lineNumber(value, what) {
  return int32(value, what);
}

function searchArgs(root, pattern, options, extra) {
  const json = optionsJson(options, extra);
  return [pathBytes(root, 'root'), textBytes(pattern, 'pattern'), json === null ? null : Buffer.from(json, 'utf8')];
}

function camel(key) {
  return key.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
}

function reportFromJson(doc) {
  const report = {
    matches: doc.matches,
    totalMatches: doc.total_matches,
    filesSearched: doc.files_searched,
    durationMs: doc.duration_ms,
    timedOut: doc.timed_out === true,
  };
  // Members a later library adds, under their camelCase names.
  for (const key of Object.keys(doc)) {
    const name = camel(key);
    if (!(name in report)) report[name] = doc[key];
  }
  return report;
}

// How many matches search()'s thread may find ahead of the objects made of
// them: large batches, few wake-ups of the JavaScript thread.
const SEARCH_MAX_PENDING = 8192;

/**
 * Searches root (a file, or a directory walked recursively) for pattern on
 * a thread of its own; resolves to the whole report. The match objects are
 * made on the JavaScript thread batch by batch while the search goes on,
 * and the library's last call gives the report's closing counters.
 * options.signal (an AbortSignal) stops the search: the promise rejects
 * with the signal's reason at once, and the search's thread ends within
 * milliseconds.
 */
function search(root, pattern, options) {
  let args, listsFiles, listsErrors, signal;
  try {
    signal = signalOf(options);
    const settings = libraryOptions(options, ['signal']);
    listsFiles = settings.files_without_match === true;
    listsErrors = settings.report_errors === true;
    settings.summary = true;
    args = [pathBytes(root, 'root'), textBytes(pattern, 'pattern'), Buffer.from(JSON.stringify(settings), 'utf8')];
  } catch (error) {
    return Promise.reject(error);
  }
  if (signal !== undefined && signal.aborted) return Promise.reject(abortReason(signal));
  return new Promise((settleResolve, settleReject) => {
    let onAbort = null;
    const settled = () => {
      if (onAbort !== null) signal.removeEventListener('abort', onAbort);
      onAbort = null;
    };
    const resolve = (value) => {
      settled();
      settleResolve(value);
    };
    const reject = (error) => {
      settled();
      settleReject(error);
    };
    const found = [];
    const files = listsFiles ? [] : null;
    const errors = listsErrors ? [] : null;
    let handle = null;
    const drain = () => {
      try {
        for (;;) {
          // Matches may be held back: only the end settles the report.
          const taken = handle.take(true);
          if (Array.isArray(taken)) {
            appendObjects(taken, found, files, errors);
            continue;
          }
          if (taken === false) return; // the next batch or the end calls again
          const [, error, summary] = handle.result();
          if (error !== null) {
            reject(errorFromMessage(binding, error));
          } else if (summary === null) {
            reject(new TandrelGrepError(`${LIBRARY_PATH} gives no search summary: it is older than this package`));
          } else {
            // The collected report's members in its order.
            const doc = { matches: found };
            if (files !== null) doc.files = files;
            if (errors !== null) doc.errors = errors;
            resolve(reportFromJson(Object.assign(doc, JSON.parse(summary))));
          }
          return;
        }
      } catch (error) {
        handle.stop();
        reject(error);
      }
    };
    handle = new binding.Stream(...args, drain, () => {}, SEARCH_MAX_PENDING);
    // A running search keeps the process alive, as any pending promise of I/O does.
    handle.ref();
    if (signal !== undefined) {
      onAbort = () => {
        handle.stop();
        reject(abortReason(signal));
      };
      signal.addEventListener('abort', onAbort, { once: true });
    }
    drain();
  });
}

// options.signal, checked: an AbortSignal or undefined.
function signalOf(options) {
  const signal = options != null && typeof options === 'object' ? options.signal : undefined;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw invalidArgument(`options.signal must be an AbortSignal, not ${describe(signal)}`, 'ERR_INVALID_ARG_TYPE');
  }
  return signal;
}

function abortReason(signal) {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error('The operation was aborted');
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// The native stream wakes a waiting consumer at most once per this many
// milliseconds (or per quarter of its bound) while matches keep coming.
const WAKE_GAP_MS = 1;

const EVENT_FILE = 1; // GREP_EVENT_FILE: "files_without_match"
const EVENT_ERROR = 2; // GREP_EVENT_ERROR: "report_errors"

// A batch of the native stream (see MatchBatch in src/binding.cc), read one
// object at a time: a stream makes each match object only when its consumer
// asks for it, so what a batch holds between two asks is its flat buffers,
// not a thousand objects and their strings for the collector to copy.
class BatchReader {
  constructor([files, numbers, texts, contexts, subs, messages]) {
    this.files = files;
    this.numbers = numbers;
    this.texts = texts;
    this.contexts = contexts;
    this.subs = subs;
    this.messages = messages;
    this.count = numbers.length / 8;
    this.index = 0; // of the next event
    this.text = 0; // where its line starts in texts
    this.context = 0; // where its context lines start in contexts
    this.sub = 0; // its first submatch's col in subs
    this.message = 0; // the next error's text in messages
  }

  get left() {
    return this.count - this.index;
  }
}

// The next object of a batch, in the key order of the library's match
// object texts. A file without match ("files_without_match") and an error
// ("report_errors") are objects as the stream's texts have them, {file} and
// {error: {path, message}}; given lists of their own they go to those as the
// report has them, {file} and {path, message}, and the answer is undefined.
function readObject(batch, fileList, errorList) {
  const { numbers, texts } = batch;
  const k = batch.index++ * 8;
  const at = batch.text;
  const end = texts.indexOf('\n', at);
  batch.text = end + 1;
  const event = numbers[k + 6];
  if (event === EVENT_FILE) {
    const file = { file: batch.files[numbers[k]] };
    if (fileList === null) return file;
    fileList.push(file);
    return undefined;
  }
  if (event === EVENT_ERROR) {
    const error = { path: batch.files[numbers[k]], message: batch.messages[batch.message++] };
    if (errorList === null) return { error };
    errorList.push(error);
    return undefined;
  }
  const match = { file: batch.files[numbers[k]], line: numbers[k + 1], col: numbers[k + 2] };
  if (numbers[k + 3] !== 0) {
    match.end_line = numbers[k + 3];
    match.end_col = numbers[k + 4];
  }
  const listed = numbers[k + 7];
  if (listed !== 0) {
    const { subs } = batch;
    const list = new Array(listed);
    for (let j = 0, s = batch.sub; j < listed; j++, s += 2) list[j] = { col: subs[s], len: subs[s + 1] };
    batch.sub += 2 * listed;
    match.submatches = list;
  }
  match.text = texts.slice(at, end);
  const n = numbers[k + 5];
  if (n === 0) {
    match.context = [];
  } else {
    const { contexts } = batch;
    const lines = new Array(n);
    for (let j = 0, c = batch.context; j < n; j++) {
      const stop = contexts.indexOf('\n', c);
      lines[j] = contexts.slice(c, stop);
      c = stop + 1;
      batch.context = c;
    }
    match.context = lines;
  }
  return match;
}

// Every object of a batch appended to `out` (or routed to the lists, as
// readObject does).
function appendObjects(taken, out, fileList, errorList) {
  const batch = new BatchReader(taken);
  while (batch.index < batch.count) {
    const object = readObject(batch, fileList, errorList);
    if (object !== undefined) out.push(object);
  }
}

// The async iterator of matches(). The search starts at the first next(),
// on a thread of its own, and runs ahead of the consumer by at most a
// bounded number of matches (16,384, or 8 MiB of them, taken 1024 at a
// time): a consumer that pauses pauses the search. return() (a `break` out of `for await`) and
// the options' AbortSignal stop it: the pending next() settles at once, and
// the search ends within milliseconds, matches ahead or not (the library
// looks at the stream's cancel descriptor; `closed` resolves then).
class MatchStream {
  #args;
  #signal;
  #handle = null;
  #batch = null; // the BatchReader of the last batch taken
  #finished = false;
  #failure = null;
  #chain = Promise.resolve();
  #pending = 0; // next() calls not yet settled
  #poll = false; // a batch came since the last look of our own
  // Shared with the native stream's callbacks, which must not hold the
  // iterator: one dropped unread is collected, and its search then stops.
  #box = { wake: null, closed: false, onClose: [] };
  #onAbort = null;

  /** The number of matching lines, once the search has ended by itself. */
  count = undefined;

  constructor(args, signal) {
    this.#args = args;
    this.#signal = signal;
    if (signal !== undefined) {
      if (signal.aborted) {
        this.#fail(abortReason(signal));
      } else {
        this.#onAbort = () => {
          this.#fail(abortReason(signal));
          this.#stopHandle();
          this.#wake();
        };
        signal.addEventListener('abort', this.#onAbort, { once: true });
      }
    }
  }

  [Symbol.asyncIterator]() {
    return this;
  }

  next() {
    // A match already received, with no other next() pending: at once,
    // without a turn through the chain (most calls of a busy stream).
    const batch = this.#batch;
    if (this.#pending === 0 && batch !== null && batch.index < batch.count) {
      return Promise.resolve({ value: readObject(batch, null, null), done: false });
    }
    // One at a time, in order, however many next() calls are pending.
    this.#pending++;
    const step = this.#chain.then(() => this.#next()).finally(() => {
      this.#pending--;
    });
    this.#chain = step.catch(() => {});
    return step;
  }

  return(value) {
    // At once, not after a pending next(): that one then ends too. The
    // search stops within milliseconds; `closed` tells when.
    this.#finish();
    this.#stopHandle();
    this.#wake();
    return Promise.resolve({ value, done: true });
  }

  /**
   * Resolves once the search's thread has ended: after the search's end, or
   * after a stop, which the search obeys within milliseconds.
   */
  get closed() {
    return this.#closed();
  }

  throw(error) {
    return this.return().then(() => Promise.reject(error));
  }

  #fail(error) {
    if (this.#finished) return;
    this.#failure = error;
    this.#finish();
  }

  #finish() {
    this.#finished = true;
    this.#batch = null;
    if (this.#onAbort !== null) {
      this.#signal.removeEventListener('abort', this.#onAbort);
      this.#onAbort = null;
    }
  }

  #wake() {
    const wake = this.#box.wake;
    this.#box.wake = null;
    if (wake !== null) wake();
  }

  #stopHandle() {
    if (this.#handle !== null) this.#handle.stop();
  }

  #closed() {
    const box = this.#box;
    if (this.#handle === null || box.closed) return Promise.resolve();
    this.#handle.ref();
    return new Promise((resolve) => box.onClose.push(resolve));
  }

  #start() {
    const box = this.#box;
    this.#handle = new binding.Stream(
      ...this.#args,
      () => {
        const wake = box.wake;
        box.wake = null;
        if (wake !== null) wake();
      },
      () => {
        box.closed = true;
        const wake = box.wake;
        box.wake = null;
        if (wake !== null) wake();
        for (const resolve of box.onClose.splice(0)) resolve();
      },
    );
  }

  async #next() {
    for (;;) {
      const batch = this.#batch;
      if (batch !== null && batch.index < batch.count) return { value: readObject(batch, null, null), done: false };
      if (this.#finished) {
        if (this.#failure !== null) {
          const failure = this.#failure;
          this.#failure = null;
          throw failure;
        }
        return { value: undefined, done: true };
      }
      if (this.#handle === null) this.#start();
      // With nothing there yet, we look again by ourselves only after a
      // batch (below).
      const taken = this.#handle.take(this.#poll);
      if (Array.isArray(taken)) {
        this.#batch = new BatchReader(taken);
        this.#poll = true;
        continue;
      }
      if (taken === true) {
        const [count, error] = this.#handle.result();
        if (error !== null) this.#fail(errorFromMessage(binding, error));
        else {
          this.count = count;
          this.#finish();
        }
        continue;
      }
      // Nothing yet: the next match or the end wakes us. Meanwhile the
      // stream keeps the event loop alive. A busy search wakes us at most
      // once a millisecond, holding back what it finds meanwhile: after a
      // batch we look again by ourselves a millisecond later.
      const box = this.#box;
      if (box.closed) continue; // take() sees the end next time
      this.#handle.ref();
      const poll = this.#poll;
      this.#poll = false;
      let timer = null;
      await new Promise((resolve) => {
        box.wake = resolve;
        if (poll) {
          timer = setTimeout(() => {
            if (box.wake === resolve) {
              box.wake = null;
              resolve();
            }
          }, WAKE_GAP_MS);
        }
      });
      if (timer !== null) clearTimeout(timer);
      if (!box.closed) this.#handle.unref();
    }
  }

  // For tests of the back-pressure: matches received and not yet yielded.
  get [Symbol.for('tandrel-grep.buffered')]() {
    return this.#batch === null ? 0 : this.#batch.left;
  }
}

/**
 * The matches of search(), as an async iterable yielding each match while
 * the search runs. options.signal (an AbortSignal) stops it; so does
 * leaving a `for await` loop.
 */
function matches(root, pattern, options) {
  const signal = signalOf(options);
  return new MatchStream(searchArgs(root, pattern, options, ['signal']), signal);
}

async function replaceLines(file, start, end, text) {
  const bytes = pathBytes(file, 'path');
  const args = [bytes, lineNumber(start, 'start'), lineNumber(end, 'end'), textBytes(text, 'text')];
  const [, error] = await binding.replaceLines(...args);
  if (error !== null) throw errorFromMessage(binding, error, file);
}

/** Inserts the lines of text before line `before` (1 or less: at the top). */
async function insertLines(file, before, text) {
  const line = Math.max(lineNumber(before, 'before'), 1);
  return replaceLines(file, line, line - 1, text);
}

async function deleteLines(file, start, end) {
  if (lineNumber(end, 'end') < lineNumber(start, 'start')) {
    throw new RangeError(`end (${end}) must not be below start (${start})`);
  }
  return replaceLines(file, start, end, '');
}

// The members of a batch item, by this package's names: an edit of a file
// (its lines, or text anchored by oldText), or a pattern item (every match
// of a search replaced), which also takes search()'s options.
const EDIT_MEMBERS = ['file', 'startLine', 'endLine', 'newText', 'oldText', 'occurrence', 'all', 'wholeFile'];
const PATTERN_MEMBERS = ['root', 'pattern', 'replacement', 'expectCount'];
const PATTERN_ITEM_MEMBERS = [...PATTERN_MEMBERS, ...OPTIONS.map((option) => option.name)];

// A path as a batch carries it: JSON, which holds only UTF-8 names.
function batchPath(value, what) {
  if (value instanceof Uint8Array) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(value);
    } catch {
      throw new TypeError(`${what} is not valid UTF-8, which a batch cannot carry`);
    }
  }
  if (value instanceof URL) return fileURLToPath(value);
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string or a Buffer, not ${describe(value)}`);
  return value;
}

function batchText(value, what) {
  if (value instanceof Uint8Array) return Buffer.from(value).toString('utf8');
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string, not ${describe(value)}`);
  return value;
}

function unknownMembers(object, known, where) {
  for (const name of Object.keys(object)) {
    if (!known.includes(name)) {
      throw new TypeError(`${where}: unknown member '${name}' (known: ${known.join(', ')})`);
    }
  }
}

function editJson(item, where) {
  if (item === null || typeof item !== 'object' || Array.isArray(item)) {
    throw new TypeError(`${where} must be an edit object, not ${describe(item)}`);
  }
  if (item.file === undefined && (item.root !== undefined || item.pattern !== undefined)) {
    return patternJson(item, where);
  }
  unknownMembers(item, EDIT_MEMBERS, where);
  const out = { file: batchPath(item.file, `${where}.file`) };
  // oldText without line numbers anchors the edit on that text; beside
  // them it guards the range.
  if (item.oldText === undefined || item.startLine !== undefined || item.endLine !== undefined) {
    out.start_line = lineNumber(item.startLine, `${where}.startLine`);
    out.end_line = lineNumber(item.endLine, `${where}.endLine`);
  }
  out.new_text = batchText(item.newText === undefined ? '' : item.newText, `${where}.newText`);
  if (item.oldText !== undefined) out.old_text = batchText(item.oldText, `${where}.oldText`);
  if (item.occurrence !== undefined) out.occurrence = int32(item.occurrence, `${where}.occurrence`);
  if (item.all !== undefined) out.all = boolean(item.all, `${where}.all`);
  if (item.wholeFile !== undefined) out.whole_file = boolean(item.wholeFile, `${where}.wholeFile`);
  return out;
}

function patternJson(item, where) {
  unknownMembers(item, PATTERN_ITEM_MEMBERS, where);
  const out = {
    root: batchPath(item.root, `${where}.root`),
    pattern: batchText(item.pattern, `${where}.pattern`),
    replacement: batchText(item.replacement, `${where}.replacement`),
  };
  if (item.expectCount !== undefined) out.expect_count = int32(item.expectCount, `${where}.expectCount`);
  return Object.assign(out, libraryOptions(item, PATTERN_MEMBERS, where));
}

// The batch's root members, by this package's names, as the library's:
// the flags only when set, as a batch without them is read as before.
const BATCH_FLAGS = { dryRun: 'dry_run', atomic: 'atomic', undo: 'undo', diff: 'diff' };
const BATCH_OPTIONS = ['dryRun', 'atomic', 'undo', 'within'];
const BATCH_FORM_MEMBERS = ['edits', ...BATCH_OPTIONS, 'diff'];

function batchRoot(source, known, where) {
  const out = {};
  for (const name of Object.keys(source)) {
    if (name === 'edits') continue;
    if (!known.includes(name)) throw new TypeError(`${where}: unknown member '${name}' (known: ${known.join(', ')})`);
    const value = source[name];
    if (value === undefined) continue;
    if (name === 'within') out.within = batchPath(value, `${where}.within`);
    else if (boolean(value, `${where}.${name}`)) out[BATCH_FLAGS[name]] = true;
  }
  return out;
}

const BATCH_INPUT_FAILURES = new Set([
  '{"success":false,"files_modified":0,"total_edits":0,"errors":["Empty input"]}',
  '{"success":false,"files_modified":0,"total_edits":0,"errors":["Invalid JSON"]}',
  '{"success":false,"files_modified":0,"total_edits":0,"errors":["Missing edits array"]}',
]);
const BATCH_OUT_OF_MEMORY =
  '{"success":false,"files_modified":0,"total_edits":0,"errors":["Out of memory"]}';

/**
 * Applies many edits over many files: an array of edits, the object form
 * { edits: [...], dryRun?, atomic?, undo?, within?, diff? }, or a ready JSON
 * text of instructions, passed as it is. options: dryRun writes nothing and
 * gives each file's unified diff in the report's `files`; atomic changes all
 * files or none; undo gives in the report's `undo` a batch text that puts
 * the files back; within refuses every file not beneath that directory.
 */
async function batch(edits, options) {
  if (options !== undefined && options !== null && (typeof options !== 'object' || Array.isArray(options))) {
    throw new TypeError(`options must be an object, not ${describe(options)}`);
  }
  const root = batchRoot(options ?? {}, BATCH_OPTIONS, 'options');
  const rooted = Object.keys(root).length !== 0;
  let instructions;
  if (typeof edits === 'string' || edits instanceof Uint8Array) {
    if (rooted) {
      throw new TypeError(
        'batch: give dryRun, atomic, undo and within as members of the JSON text ("dry_run", "atomic", "undo", "within")',
      );
    }
    instructions = textBytes(edits, 'instructions');
  } else if (Array.isArray(edits)) {
    const items = edits.map((item, i) => editJson(item, `edits[${i}]`));
    instructions = Buffer.from(JSON.stringify(rooted ? { ...root, edits: items } : items));
  } else if (edits !== null && typeof edits === 'object') {
    if (!Array.isArray(edits.edits)) throw new TypeError(`batch: edits must be an array, not ${describe(edits.edits)}`);
    const form = Object.assign(batchRoot(edits, BATCH_FORM_MEMBERS, 'batch'), root);
    const items = edits.edits.map((item, i) => editJson(item, `edits[${i}]`));
    instructions = Buffer.from(JSON.stringify({ ...form, edits: items }));
  } else {
    throw new TypeError(`batch takes an array of edits, { edits }, or a JSON text, not ${describe(edits)}`);
  }
  const [text, error] = await binding.batchReplaceJson(instructions);
  if (BATCH_INPUT_FAILURES.has(text)) throw errorFromMessage(binding, error);
  if (!text || text === BATCH_OUT_OF_MEMORY) throw new TandrelGrepError('Out of memory');
  const doc = JSON.parse(text);
  const report = {
    success: doc.success,
    filesModified: doc.files_modified,
    totalEdits: doc.total_edits,
    errors: doc.errors,
  };
  // A dry run's (or a "diff" batch's) diffs, and the batch that undoes this one.
  if (doc.files !== undefined) report.files = doc.files;
  if (doc.undo !== undefined) report.undo = doc.undo;
  return report;
}

/**
 * Lines start..end of the file, each as "N: text\n"; a bound of 0 or less
 * is absent. Bytes that are not UTF-8 come back as U+FFFD.
 */
async function readLines(file, start = 0, end = 0) {
  const args = [pathBytes(file, 'path'), lineNumber(start, 'start'), lineNumber(end, 'end')];
  const [text, error] = await binding.readLines(...args);
  if (error !== null) throw errorFromMessage(binding, error, file);
  return text;
}

/** The library's version text, such as "1.0.0". */
function version() {
  return binding.version();
}

const api = {
  search,
  matches,
  replaceLines,
  insertLines,
  deleteLines,
  batch,
  readLines,
  version,
  TandrelGrepError,
  LIBRARY_PATH,
  OPTION_NAMES: Object.freeze(OPTIONS.map((option) => option.name)),
};
// What `import api from 'tandrel-grep'` gives, for require() too.
api.default = api;
module.exports = api;
