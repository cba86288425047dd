'use strict';
// TandrelGrepError: a failed call, with the library's last-error text as
// its message. An error about a file it could not read or write also
// carries `path` (as the caller gave it) and, when the library quotes the
// system's reason, `code` ('ENOENT', ...) and `errno` (negative, as in
// Node's own fs errors).

class TandrelGrepError extends Error {
  constructor(message, details = {}) {
    super(message);
    this.name = 'TandrelGrepError';
    if (details.code !== undefined) this.code = details.code;
    if (details.errno !== undefined) this.errno = details.errno;
    if (details.path !== undefined) this.path = details.path;
    if (details.syscall !== undefined) this.syscall = details.syscall;
  }
}

// The library's messages that report a file, told by their start. The
// first three end with the system's reason text.
const WITH_REASON = [
  ["Cannot open file for writing '", 'open'],
  ["Cannot open file '", 'open'],
  ["Cannot write file '", 'write'],
];
const ABOUT_A_FILE = ["File '", "Failed to decode UTF-16 content in '"];
const ENDS_ABOUT_A_FILE = ["': the file holds a NUL byte"]; // "Cannot edit '%s'..."

let reasons = null; // strerror text -> [code name, number], made on first use

function reasonTable(binding) {
  if (reasons === null) {
    // Loaded here, not with the package: most processes never see an error.
    const os = require('node:os');
    const names = new Map(Object.entries(os.constants.errno).map(([name, n]) => [n, name]));
    const table = new Map();
    for (const [number, text] of binding.errnoTexts()) {
      const name = names.get(number);
      if (name !== undefined && text && !table.has(text)) table.set(text, [name, number]);
    }
    reasons = table;
  }
  return reasons;
}

function isAboutAFile(message) {
  if (message.startsWith('File has only ')) return false;
  return (
    WITH_REASON.some(([head]) => message.startsWith(head)) ||
    ABOUT_A_FILE.some((head) => message.startsWith(head)) ||
    (message.startsWith("Cannot edit '") && ENDS_ABOUT_A_FILE.some((end) => message.endsWith(end)))
  );
}

// The error for a last-error text; `path` is the caller's path, if any.
function errorFromMessage(binding, message, path) {
  if (!message) message = 'The call failed without a message';
  if (!isAboutAFile(message)) return new TandrelGrepError(message);
  const details = { path };
  const withReason = WITH_REASON.find(([head]) => message.startsWith(head));
  if (withReason !== undefined) {
    const cut = message.lastIndexOf("': ");
    const known = cut >= 0 ? reasonTable(binding).get(message.slice(cut + 3)) : undefined;
    if (known !== undefined) {
      details.code = known[0];
      details.errno = -known[1];
      details.syscall = withReason[1];
    }
  }
  return new TandrelGrepError(message, details);
}

module.exports = { TandrelGrepError, errorFromMessage };
