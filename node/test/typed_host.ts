// A typed host: must compile with tsc --strict against index.d.ts.
import * as tg from 'tandrel-grep';
import type { BatchItem, BatchReport, Edit, Match, SearchOptions, SearchReport } from 'tandrel-grep';

// @ts-expect-error: a file without match has no line
void (async () => { for await (const f of tg.matches('.', 'x', { filesWithoutMatch: true })) void f.line; })();

async function host(root: string): Promise<number> {
  const options: SearchOptions = { ignoreCase: true, include: ['*.c', '*.h'], context: 1, threads: -1 };
  const report: SearchReport = await tg.search(root, 'TODO', options);
  const first: Match | undefined = report.matches[0];
  const line: number = first?.line ?? 0;
  const controller = new AbortController();
  let streamed = 0;
  for await (const m of tg.matches(Buffer.from(root), 'todo', { signal: controller.signal, maxResults: 10 })) {
    const text: string = m.text;
    if (text.length > 0 && ++streamed === 2) controller.abort();
  }
  for await (const item of tg.matches(root, 'x', { reportErrors: true })) {
    if ('error' in item) streamed += item.error.message.length;
    else streamed += item.line;
  }
  for await (const item of tg.matches(root, 'x', { filesWithoutMatch: true })) streamed += item.file.length;
  const rest = tg.matches(root, 'x');
  await rest.next();
  await rest.return();
  const closed: Promise<void> = rest.closed;
  await closed;
  const edits: Edit[] = [{ file: `${root}/a.c`, startLine: 1, endLine: 0, newText: '// header\n' }];
  const result: BatchReport = await tg.batch(edits);
  const items: BatchItem[] = [
    { file: new URL(`file://${root}/a.c`), oldText: 'x', newText: 'y', occurrence: 2 },
    { root, pattern: 'x', replacement: 'y', expectCount: 1, ignoreCase: true, include: '*.c' },
  ];
  const dry = await tg.batch({ edits: items, diff: true }, { dryRun: true, undo: true, within: root });
  const diffs: string = (dry.files ?? []).map((f) => `${f.file}\n${f.diff}`).join('') + (dry.undo ?? '');
  const excerpt: string = await tg.readLines(`${root}/a.c`, 1, 2);
  try {
    await tg.replaceLines(`${root}/missing.c`, 1, 1, 'x');
  } catch (error) {
    if (error instanceof tg.TandrelGrepError && error.code === 'ENOENT') return -1;
  }
  return line + streamed + result.filesModified + diffs.length + excerpt.length + tg.version().length;
}

// @ts-expect-error: an option that does not exist
tg.search('.', 'x', { ignoreCas: true });
// @ts-expect-error: a flag is a boolean
tg.search('.', 'x', { ignoreCase: 'yes' });
// @ts-expect-error: a JSON text carries its own options
tg.batch('[]', { dryRun: true });

void host('.');
