#!/usr/bin/env bash
# Packs the Node package as npm publishes it, installs the tarball into a
# scratch host offline (npm's cache only; the addon is compiled there
# against the installed Node headers), checks its types with tsc, runs the
# node --test suite and the example host against the library just built.
# Usage: run_node_tests.sh LIBRARY SOURCE_DIR WORK_DIR ORACLE CLI
# Exits 77 (skipped) only when node or npm is not installed.
set -euo pipefail
library=$1 source_dir=$2 work=$3 oracle=$4 cli=$5
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm not installed: run scripts/bootstrap.sh" >&2
  exit 77
fi
rm -rf "$work" && mkdir -p "$work/package" "$work/host"
# The package as published: its own files and a copy of the public header.
(cd "$source_dir/node" && tar --exclude=./node_modules --exclude=./build --exclude=./include -cf - .) |
  tar -xf - -C "$work/package"
mkdir -p "$work/package/include"
cp "$source_dir/include/tandrel_grep.h" "$work/package/include/"
tarball=$(cd "$work/package" && npm pack --silent --pack-destination "$work")

# The headers of the running node (Debian's and NodeSource's packages put
# them under /usr/include/node), so node-gyp downloads nothing.
nodedir=$(dirname "$(dirname "$(command -v node)")")
[[ -f $nodedir/include/node/node_api.h ]] || { echo "no Node headers under $nodedir/include/node (libnode-dev)" >&2; exit 1; }
cd "$work/host"
cat >package.json <<'JSON'
{ "name": "tandrel-grep-test-host", "private": true, "version": "0.0.0" }
JSON
# The versions of the package's lock file, for the typed host.
read -r typescript types_node < <(node -e '
  const lock = require(process.argv[1]).packages;
  console.log(lock["node_modules/typescript"].version, lock["node_modules/@types/node"].version);
' "$source_dir/node/package-lock.json")
npm_config_nodedir=$nodedir npm install --offline --no-audit --no-fund --loglevel=error \
  "$work/$tarball" "typescript@$typescript" "@types/node@$types_node" >/dev/null

# The typed host: compiles against index.d.ts with every strict check.
cp "$source_dir/node/test/typed_host.ts" .
node_modules/.bin/tsc --noEmit --strict --target es2022 --module node16 --moduleResolution node16 \
  --types node typed_host.ts

cp -r "$source_dir/node/test" "$work/host/test"
export TANDREL_GREP_LIBRARY=$library TDGREP_ORACLE=$oracle TDGREP_CLI=$cli
export TDGREP_SOURCE_DIR=$source_dir
node --test --test-reporter=spec test/*.test.mjs test/*.test.cjs

# The example host, on a copy of the sample tree, gives its recorded output.
cp "$source_dir/examples/node_host.mjs" .
cp -r "$source_dir/examples/sample" sample
node node_host.mjs sample >node_host.out
diff -u "$source_dir/examples/node_host.expected" node_host.out
echo "example Node host: ok"
