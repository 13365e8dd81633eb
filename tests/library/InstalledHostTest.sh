#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the README's linked C
# host against the installed copy, through its pkg-config file, then runs it
# and checks the archive it made.
#   InstalledHostTest.sh <build dir> <README.md> <C compiler>
set -euo pipefail
build=$1 readme=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name orvuzip.pc)
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/liborvuzip.so" "$work/prefix/include/orvuzip.h"; do
  [ -e "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
ls "$libdir"/liborvuzip.so.* >/dev/null

# The C block that includes <orvuzip.h>, with its demo directory moved here.
python3 - "$readme" "$work/host.c" "$work/demo" <<'PY'
import re, sys
readme, out, demo = sys.argv[1:]
blocks = re.findall(r"```c\n(.*?)```", open(readme).read(), re.S)
linked = [b for b in blocks if "#include <orvuzip.h>" in b]
assert len(linked) == 1, "one linked C host in the README"
open(out, "w").write(linked[0].replace("/tmp/demo", demo))
PY
mkdir -p "$work/demo"
flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs orvuzip)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Werror -o "$work/host" "$work/host.c" $flags -Wl,-rpath,"$libdir"
"$work/host"
unzip -tq "$work/demo/linked.zip"
