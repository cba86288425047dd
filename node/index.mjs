// The ES module entry point: the same module as the CommonJS one, so both
// share one native binding and one loaded library.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const api = require('./lib/index.js');

export const {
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
  OPTION_NAMES,
} = api;
export default api;
