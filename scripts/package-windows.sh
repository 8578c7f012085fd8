#!/usr/bin/env bash
# Builds the settings program for 64-bit Windows and packs it, with everything
# it needs beside it, into dist/Quorvalinth-<version>-win64.zip. Lists what the
# zip holds and which files the program expects from Windows itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

qt=$(bash scripts/windows-qt.sh | tail -1)
build=build/package-win64
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  -DQUORVALINTH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorvalinth.UI
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="Quorvalinth-$version-win64"

stage="$build/stage/$name"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
# Symbols are for debugging builds; the program and the DLLs go without them.
find "$stage" -name '*.exe' -o -name '*.dll' | xargs -d '\n' x86_64-w64-mingw32-strip --strip-unneeded

# Every DLL a file in the folder imports is either in the folder or part of Windows.
lower() { tr '[:upper:]' '[:lower:]' | sort -u; }
imports=$(find "$stage" -name '*.exe' -o -name '*.dll' | xargs -d '\n' x86_64-w64-mingw32-objdump -p |
  sed -n 's/^\s*DLL Name: //p' | lower)
shipped=$(find "$stage" -name '*.dll' -printf '%f\n' | lower)
from_windows=$(comm -23 <(echo "$imports") <(echo "$shipped"))

mkdir -p dist
rm -f "dist/$name.zip"
python3 - "$build/stage" "$name" "dist/$name.zip" <<'EOF'
import os, sys, zipfile
base, name, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk(os.path.join(base, name))):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(folder, f)
            z.write(path, os.path.relpath(path, base))
EOF

echo "dist/$name.zip:"
python3 -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(f"  {i.file_size:>10}  {i.filename}")' "dist/$name.zip"
echo "Built for 64-bit Windows 10 and 11; from Windows itself it uses:"
echo "$from_windows" | sed 's/^/  /'
