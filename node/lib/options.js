'use strict';
// The search options a caller may give, by their names in this package
// (camelCase; those of the Python package's keywords where it has them),
// with the library's key, the value's kind and the library's default. A
// member that is not here is refused: a misspelled option must not be
// silently ignored. A new library option is one line here (and one in
// index.d.ts).

const OPTIONS = [
  // name                key                 kind       default
  ['regex',            'regex',            'boolean', false],
  ['ignoreCase',       'ignore_case',      'boolean', false],
  ['caseSensitive',    'case_sensitive',   'boolean', true],
  ['wholeWord',        'whole_word',       'boolean', false],
  ['maxResults',       'max_results',      'int32',   0],
  ['context',          'context_lines',    'int32',   0],
  ['include',          'include_globs',    'globs',   null],
  ['exclude',          'exclude_globs',    'globs',   null],
  ['excludeDirs',      'exclude_dirs',     'globs',   null],
  ['submatches',       'submatches',       'boolean', false],
  ['gitignore',        'gitignore',        'boolean', false],
  ['hidden',           'hidden',           'boolean', false],
  ['builtinExcludes',  'builtin_excludes', 'boolean', true],
  ['timeoutMs',        'timeout_ms',       'int32',   0],
  ['threads',          'threads',          'int32',   0],
  ['engine',           'engine',           'string',  null],
  ['multiline',        'multiline',        'boolean', false],
  ['invert',           'invert',           'boolean', false],
  ['lineMatch',        'line_match',       'boolean', false],
  ['patterns',         'patterns',         'strings', null],
  ['maxPerFile',       'max_per_file',     'int32',   0],
  ['filesWithoutMatch', 'files_without_match', 'boolean', false],
  ['maxDepth',         'max_depth',        'limit',   null],
  ['maxFilesize',      'max_filesize',     'limit',   null],
  ['followLinks',      'follow_links',     'boolean', true],
  ['binary',           'binary',           'string',  null],
  ['types',            'types',            'strings', null],
  ['typesNot',         'types_not',        'strings', null],
  ['reportErrors',     'report_errors',    'boolean', false],
].map(([name, key, kind, fallback]) => ({ name, key, kind, fallback }));

const BY_NAME = new Map(OPTIONS.map((option) => [option.name, option]));

const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;

function int32(value, what) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${what} must be an integer, not ${describe(value)}`);
  }
  if (value < INT32_MIN || value > INT32_MAX) {
    throw new RangeError(`${what} (${value}) does not fit in 32 bits`);
  }
  return value;
}

function boolean(value, what) {
  if (typeof value !== 'boolean') throw new TypeError(`${what} must be a boolean, not ${describe(value)}`);
  return value;
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (Buffer.isBuffer(value)) return 'a Buffer';
  return `${typeof value} ${typeof value === 'string' ? JSON.stringify(value) : String(value)}`;
}

// Always sent as an array, so a glob may hold a comma or a space: a string
// is one glob, not a separated list.
function globs(value, what) {
  const list = typeof value === 'string' ? [value] : value;
  if (!Array.isArray(list)) {
    throw new TypeError(`${what} must be a string or an array of strings, not ${describe(value)}`);
  }
  for (const glob of list) {
    if (typeof glob !== 'string') {
      throw new TypeError(`${what} must hold string globs, not ${describe(glob)}`);
    }
  }
  return list;
}

// The options object as the library's options (an object of its keys,
// empty for the defaults); `extra` names members the caller of this
// function handles itself (such as `signal`), which are left out; `where`
// names the object in the errors.
function libraryOptions(options, extra = [], where = 'options') {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${where} must be an object, not ${describe(options)}`);
  }
  const out = {};
  for (const name of Object.keys(options)) {
    const value = options[name];
    if (extra.includes(name)) continue;
    const option = BY_NAME.get(name);
    if (option === undefined) {
      throw new TypeError(`unknown option '${name}' (known: ${[...BY_NAME.keys(), ...extra].join(', ')})`);
    }
    if (value === undefined) continue;
    const what = `${where}.${name}`;
    let converted;
    if (option.kind === 'boolean') {
      converted = boolean(value, what);
    } else if (option.kind === 'int32') {
      converted = int32(value, what);
    } else if (option.kind === 'limit') {
      if (typeof value !== 'number' || !Number.isSafeInteger(value)) {
        throw new TypeError(`${what} must be an integer, not ${describe(value)}`);
      }
      converted = value;
    } else if (option.kind === 'strings') {
      const list = typeof value === 'string' ? [value] : value;
      if (!Array.isArray(list) || list.some((item) => typeof item !== 'string')) {
        throw new TypeError(`${what} must be a string or an array of strings, not ${describe(value)}`);
      }
      converted = list;
    } else if (option.kind === 'string') {
      if (typeof value !== 'string') throw new TypeError(`${what} must be a string, not ${describe(value)}`);
      converted = value;
    } else {
      converted = globs(value, what);
      if (converted.length === 0) continue;
    }
    // Only what differs from the library's defaults is written.
    if (converted !== option.fallback) out[option.key] = converted;
  }
  return out;
}

// The same as the library's options text, null for the defaults.
function optionsJson(options, extra = []) {
  const out = libraryOptions(options, extra);
  return Object.keys(out).length === 0 ? null : JSON.stringify(out);
}

module.exports = { OPTIONS, libraryOptions, optionsJson, int32, boolean, describe };
