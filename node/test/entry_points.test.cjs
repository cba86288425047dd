// The CommonJS entry point is the ES module's: one binding, one library.
const assert = require('node:assert/strict');
const { test } = require('node:test');

test('require and import give the same functions', async () => {
  const required = require('tandrel-grep');
  const imported = await import('tandrel-grep');
  for (const name of ['search', 'matches', 'replaceLines', 'insertLines', 'deleteLines', 'batch', 'readLines', 'version', 'TandrelGrepError']) {
    assert.equal(typeof required[name], 'function', name);
    assert.equal(imported[name], required[name], name);
  }
  assert.equal(imported.default.search, required.search);
  assert.equal(required.version(), '1.0.0');
  assert.equal(required.LIBRARY_PATH, process.env.TANDREL_GREP_LIBRARY);
});

test('a library that cannot be loaded is named in the error', () => {
  const { spawnSync } = require('node:child_process');
  const run = spawnSync(process.execPath, ['-e', "require('tandrel-grep')"], {
    env: { ...process.env, TANDREL_GREP_LIBRARY: '/nonexistent/libtandrel-grep.so.1' },
    encoding: 'utf8',
  });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /cannot load libtandrel-grep\.so\.1\. Tried:\n {2}\/nonexistent\/libtandrel-grep\.so\.1 \(TANDREL_GREP_LIBRARY\): /);
});
