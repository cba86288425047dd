// The Node.js rows of bench/run.py: what an editor host does to get the
// matches of a search as objects, printing their count.
//   node node_search.mjs search ROOT PATTERN OPTIONS_JSON   await search()
//   node node_search.mjs stream ROOT PATTERN OPTIONS_JSON   for await of matches()
//   node node_search.mjs rg-json RG_ARGS...                 spawn rg --json, parse its lines
//   node node_search.mjs startup                            the package loaded, no search
// OPTIONS_JSON is the package's options object (camelCase names). Run from
// a directory where the package is installed. Prints the count and the
// milliseconds the work took inside this process (what a host that is
// already running pays), without node's own start.
import * as tg from 'tandrel-grep';

const [mode, ...args] = process.argv.slice(2);
// Only the rg host spawns: the others do not load child_process, as a
// host that never spawns would not (its load is outside the timed work).
const { spawn } = mode === 'rg-json' ? await import('node:child_process') : {};
let count = 0;
const start = performance.now();
if (mode === 'search') {
  const report = await tg.search(args[0], args[1], JSON.parse(args[2] || '{}'));
  count = report.matches.length;
} else if (mode === 'stream') {
  for await (const match of tg.matches(args[0], args[1], JSON.parse(args[2] || '{}'))) {
    if (match.line > 0) count++;
  }
} else if (mode === 'rg-json') {
  const child = spawn(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  let rest = '';
  child.stdout.setEncoding('utf8');
  for await (const chunk of child.stdout) {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const message = JSON.parse(line);
      if (message.type === 'match') count++;
    }
  }
  await new Promise((resolve) => child.once('close', resolve));
} else if (mode !== 'startup') {
  console.error('usage: node_search.mjs search|stream ROOT PATTERN [OPTIONS_JSON] | rg-json RG_ARGS... | startup');
  process.exit(2);
}
const ms = performance.now() - start;
console.log(mode === 'startup' ? tg.version() : `${count} ${ms.toFixed(2)}`);
