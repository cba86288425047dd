#!/usr/bin/env node
// A Node.js host of libtandrel-grep: a collected search, a streamed search
// stopped by an AbortSignal, a batch edit, an excerpt and a failure, as
// examples/c_host.c and python_host.py do.
//
// Usage: node node_host.mjs ROOT   (edits ROOT/src/main.c: run it on a copy
//                                   of examples/sample)
import path from 'node:path';

import * as tg from 'tandrel-grep';

async function main(root) {
  console.log('version:', tg.version());

  // On a thread of its own: the event loop goes on meanwhile.
  const report = await tg.search(root, 'TODO', { include: ['*.c', '*.h'], context: 1 });
  console.log(`report: ${report.totalMatches} match(es) in ${report.filesSearched} file(s)`);
  for (const m of report.matches) {
    console.log(`  ${m.file}:${m.line}:${m.col}: ${m.text.trim()}`);
    for (const line of m.context) console.log(`    | ${line}`);
  }

  // Each match as it is found; the first one is enough here.
  const controller = new AbortController();
  try {
    for await (const m of tg.matches(root, 'todo', { ignoreCase: true, include: '*.c', signal: controller.signal })) {
      console.log(`match: ${m.file}:${m.line}:${m.col}: ${m.text.trim()}`);
      controller.abort();
    }
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
    console.log('stream: aborted after the first match');
  }

  const file = path.join(root, 'src', 'main.c');
  const result = await tg.batch([
    { file, startLine: 4, endLine: 4, newText: '    /* the options are read by run() */' },
    { file, startLine: 6, endLine: 5, newText: '    /* unreachable */\n' }, // end below start: insert
  ]);
  console.log(`batch: success=${result.success} files=${result.filesModified} edits=${result.totalEdits}`);

  console.log('excerpt:');
  process.stdout.write(await tg.readLines(file, 3));

  try {
    await tg.readLines(file, 99);
  } catch (error) {
    console.log('error:', error.message);
  }
  try {
    await tg.readLines(path.join(root, 'missing.c'));
  } catch (error) {
    console.log('missing:', error.code, error.errno, error.path === path.join(root, 'missing.c'));
  }
}

if (process.argv.length !== 3) {
  console.error('usage: node node_host.mjs ROOT');
  process.exit(2);
}
await main(process.argv[2]);
