/// <reference types="node" />
// Types of tandrel-grep: searches, line edits and numbered excerpts of
// libtandrel-grep, run off the JavaScript thread.

/** A path: a string (UTF-8), a Buffer (any bytes, for names that are not UTF-8) or a file: URL. */
export type PathLike = string | Buffer | Uint8Array | URL;

/** A text passed to the library: a string (written as UTF-8) or its bytes. */
export type TextLike = string | Buffer | Uint8Array;

/** File base names (or directory names); a string is one glob. */
export type Globs = string | readonly string[];

/** The search options; a member that is not one of these is a TypeError. */
export interface SearchOptions {
  /** The pattern is in the library's pattern language, not a literal. */
  regex?: boolean;
  /** ASCII letters match regardless of case. */
  ignoreCase?: boolean;
  /** false: the same as ignoreCase: true (ignoreCase wins when both are given). */
  caseSensitive?: boolean;
  /** A literal occurrence counts only with no word byte on either side. */
  wholeWord?: boolean;
  /** Stop once this many matching lines were found; 0: no limit. */
  maxResults?: number;
  /** Report this many lines on each side of a match. */
  context?: number;
  /** File base names; when any are given, a file must match one. */
  include?: Globs;
  /** File base names to skip. */
  exclude?: Globs;
  /** Directory names not to enter, beside the built-in ones. */
  excludeDirs?: Globs;
  /** Each match also lists every match in its line. */
  submatches?: boolean;
  /** Leave out what .gitignore, .ignore and info/exclude exclude. */
  gitignore?: boolean;
  /** Search dot files and dot directories (never .git). */
  hidden?: boolean;
  /** false: enter node_modules, build, target and the other built-in names. */
  builtinExcludes?: boolean;
  /** Stop once this many milliseconds have passed (the report says timedOut). */
  timeoutMs?: number;
  /** Worker threads for the files of a directory walk (-1: one per CPU); same results. */
  threads?: number;
  /** The pattern is a full regular expression of RE2's or PCRE2's syntax ('auto': either). */
  engine?: 'auto' | 're2' | 'pcre2';
  /** With engine: matches may span lines. */
  multiline?: boolean;
  /** The lines that do not match are the results (grep -v). */
  invert?: boolean;
  /** A line matches only when the whole line does (grep -x). */
  lineMatch?: boolean;
  /** More patterns; a line matches when any does (grep -e A -e B). */
  patterns?: string | readonly string[];
  /** Each file stops after this many results (grep -m). */
  maxPerFile?: number;
  /** The results are the files searched that hold no match (grep -L): matches() yields { file } objects, search() reports them in `files`. */
  filesWithoutMatch?: boolean;
  /** Directories deeper than this are not entered; 0: only the root's own entries. */
  maxDepth?: number;
  /** Files bigger than this many bytes are passed over. */
  maxFilesize?: number;
  /** false: the links met in the walk are not followed. */
  followLinks?: boolean;
  /** 'text': files holding NUL bytes are searched too. */
  binary?: 'text';
  /** File types by name; a file must be of one of them. */
  types?: string | readonly string[];
  /** File types by name; a file must be of none of them. */
  typesNot?: string | readonly string[];
  /** Files and directories that could not be read are reported: matches() yields { error: { path, message } }, search() lists them in `errors`. */
  reportErrors?: boolean;
}

export interface StreamOptions extends SearchOptions {
  /** Stops the search within milliseconds, matches ahead or not: search() and the pending next() reject with the signal's reason. */
  signal?: AbortSignal;
}

export interface Submatch {
  col: number;
  len: number;
}

/** One matching line. */
export interface Match {
  /** The root as given when it is a file, else the path the walk joined (invalid UTF-8 as U+FFFD). */
  file: string;
  /** 1-based line number. */
  line: number;
  /** 1-based byte column of the first occurrence. */
  col: number;
  /** With the option submatches: every match in the line. */
  submatches?: Submatch[];
  /** The whole line, without its line terminator. */
  text: string;
  /** With context > 0, the lines of the window, the matching line included; otherwise empty. */
  context: string[];
}

/** What matches() yields with filesWithoutMatch. */
export interface FileWithoutMatch {
  file: string;
}

/** What matches() yields with reportErrors, among the matches. */
export interface SearchErrorEvent {
  error: { path: string; message: string };
}

export interface SearchReport {
  matches: Match[];
  /** With filesWithoutMatch: the files searched that hold no match. */
  files?: FileWithoutMatch[];
  /** With reportErrors: what could not be read. */
  errors?: { path: string; message: string }[];
  totalMatches: number;
  filesSearched: number;
  durationMs: number;
  /** true when timeoutMs stopped the search; the report holds what was found until then. */
  timedOut: boolean;
}

/** The matches of a search, yielded while it runs. */
export interface MatchStream<T = Match> extends AsyncIterableIterator<T> {
  /** The number of matching lines, once the search has ended by itself. */
  readonly count: number | undefined;
  /** Stops the search; resolves at once (the search's thread ends within milliseconds; `closed` tells when). */
  return(value?: unknown): Promise<IteratorResult<T>>;
  /** Resolves once the search's thread has ended (at once if it never started). */
  readonly closed: Promise<void>;
}

/**
 * One batch item: lines startLine..endLine of file become the lines of
 * newText; with oldText and no line numbers, that text (exactly once, or its
 * occurrence-th time, or every time with all) becomes newText; oldText beside
 * line numbers guards the range.
 */
export interface Edit {
  file: PathLike;
  startLine?: number;
  /** Below startLine: insert before startLine. */
  endLine?: number;
  /** "" (the default) deletes the range. */
  newText?: TextLike;
  oldText?: TextLike;
  /** Which occurrence of oldText, from 1. */
  occurrence?: number;
  /** Every occurrence of oldText (at least one). */
  all?: boolean;
  /** oldText is the file's exact text, which becomes exactly newText (undo batches). */
  wholeFile?: boolean;
}

/**
 * A pattern item: every match of the search of root with pattern (and the
 * search options) becomes replacement ($1, ${name} with an engine).
 */
export interface PatternEdit extends SearchOptions {
  root: PathLike;
  pattern: TextLike;
  replacement: TextLike;
  /** Refuse the item, touching nothing, unless exactly this many matches are found. */
  expectCount?: number;
}

export type BatchItem = Edit | PatternEdit;

export interface BatchOptions {
  /** Write nothing; the report's files gives each file's unified diff. */
  dryRun?: boolean;
  /** All files change, or none. */
  atomic?: boolean;
  /** The report's undo gives a batch text that puts the files back. */
  undo?: boolean;
  /** Refuse every file that does not lie beneath this directory, links followed. */
  within?: PathLike;
}

/** The object form: the items and the batch's options. */
export interface BatchForm extends BatchOptions {
  edits: readonly BatchItem[];
  /** Also give the diffs of the files a writing batch changed. */
  diff?: boolean;
}

export interface BatchReport {
  success: boolean;
  filesModified: number;
  totalEdits: number;
  /** One "PATH: MESSAGE" per file that failed (and was left untouched). */
  errors: string[];
  /** With dryRun (or diff): a unified diff per file that changes. */
  files?: { file: string; diff: string }[];
  /** With undo: a batch text that gives every modified file back its bytes. */
  undo?: string;
}

/** A failed call; the message is the library's last-error text. */
export class TandrelGrepError extends Error {
  constructor(message: string, details?: { code?: string; errno?: number; path?: PathLike; syscall?: string });
  /** For a file the library could not read or write: the system's reason, such as 'ENOENT'. */
  code?: string;
  /** Its number, negative as in Node's fs errors. */
  errno?: number;
  /** The path as the caller gave it. */
  path?: PathLike;
  syscall?: string;
}

export function search(root: PathLike, pattern: TextLike, options?: StreamOptions): Promise<SearchReport>;
// What the stream yields follows the options: the files without a match
// instead of matches, and the errors among them when they are reported.
export function matches(
  root: PathLike, pattern: TextLike, options: StreamOptions & { filesWithoutMatch: true; reportErrors: true },
): MatchStream<FileWithoutMatch | SearchErrorEvent>;
export function matches(
  root: PathLike, pattern: TextLike, options: StreamOptions & { filesWithoutMatch: true },
): MatchStream<FileWithoutMatch>;
export function matches(
  root: PathLike, pattern: TextLike, options: StreamOptions & { reportErrors: true },
): MatchStream<Match | SearchErrorEvent>;
export function matches(root: PathLike, pattern: TextLike, options?: StreamOptions): MatchStream<Match>;
export function replaceLines(path: PathLike, start: number, end: number, text: TextLike): Promise<void>;
export function insertLines(path: PathLike, before: number, text: TextLike): Promise<void>;
export function deleteLines(path: PathLike, start: number, end: number): Promise<void>;
/** A JSON text carries its own options: options must then be left out. */
export function batch(edits: string | Buffer | Uint8Array): Promise<BatchReport>;
export function batch(edits: readonly BatchItem[] | BatchForm, options?: BatchOptions): Promise<BatchReport>;
export function readLines(path: PathLike, start?: number, end?: number): Promise<string>;
export function version(): string;

/** The library in use. */
export const LIBRARY_PATH: string;
/** The names SearchOptions accepts. */
export const OPTION_NAMES: readonly string[];

declare const api: {
  search: typeof search;
  matches: typeof matches;
  replaceLines: typeof replaceLines;
  insertLines: typeof insertLines;
  deleteLines: typeof deleteLines;
  batch: typeof batch;
  readLines: typeof readLines;
  version: typeof version;
  TandrelGrepError: typeof TandrelGrepError;
  LIBRARY_PATH: string;
  OPTION_NAMES: readonly string[];
};
export default api;
