// Shared by the tests: a small tree, and the C exports' own texts for it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tdgrep-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A tree with what the options tell apart: two languages, case, words,
// context, a built-in excluded folder, a dot directory, a binary file, a
// dangling link and a file name that is not UTF-8.
export function makeTree(root) {
  const files = {
    'src/main.c': 'int main(void) {\n  /* TODO: parse */\n  return todo_count; // Todo\n}\n',
    'src/util.h': '#define TODO_MAX 4\n/* todo later */\n',
    'docs/notes.md': 'A TODO list\r\nwith CRLF lines\r\nTODO again\r\nTODO: ship \u{1f389} \u2713 caf\u00e9\r\n',
    'node_modules/dep/index.js': '// TODO in a dependency\n',
    '.cache/x.c': 'TODO hidden\n',
  };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.join(root, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  // A binary file (searched only with binary: 'text') and a dangling link
  // (reported only with reportErrors).
  fs.writeFileSync(path.join(root, 'src', 'nul.bin'), 'a\0b TODO\n');
  fs.symlinkSync('nowhere', path.join(root, 'src', 'dangling.c'));
  // "caf\xe9.txt": Latin-1, not UTF-8.
  const raw = Buffer.concat([Buffer.from(path.join(root, 'src', 'caf')), Buffer.from([0xe9]), Buffer.from('.txt')]);
  fs.writeFileSync(raw, 'TODO in a Latin-1 name\n');
  return raw;
}

// [report, stream texts, stream count] of the C exports for these arguments.
export function oracle(root, pattern, optionsJson) {
  const args = [root, pattern];
  if (optionsJson !== null) args.push(optionsJson);
  const out = execFileSync(process.env.TDGREP_ORACLE, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  const [report, ...stream] = out.split('\n').filter((line) => line !== '');
  const count = Number(stream.pop());
  return [JSON.parse(report), stream.map((line) => JSON.parse(line)), count];
}

// grep_batch_replace_json's report for these instructions, parsed.
export function batchOracle(instructions) {
  const out = execFileSync(process.env.TDGREP_ORACLE, ['--batch', JSON.stringify(instructions)], { encoding: 'utf8' });
  return JSON.parse(out);
}

export async function collect(iterable) {
  const out = [];
  for await (const item of iterable) out.push(item);
  return out;
}
