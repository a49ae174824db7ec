#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source, script, CMake and linker file of the tree names its licence in its first lines,
# and the licence text is there. Fuzz inputs, recorded ABI baselines and documents are data.
set -euo pipefail
source_dir="$1"
cd "$source_dir"
[ -f LICENSE ] && grep -q "Apache License" LICENSE || { echo "licence.sh: LICENSE missing"; exit 1; }
missing=()
while IFS= read -r -d '' f; do
    head -n 3 "$f" | grep -q "SPDX-License-Identifier: Apache-2.0" || missing+=("${f#./}")
done < <(find . \( -path ./.git -o -path './build*' -o -path ./fuzz/corpus -o -path ./fuzz/regressions \
    -o -path ./abi \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.in' \
    -o -name '*.cmake' -o -name CMakeLists.txt -o -name '*.map' -o -name '*.sh' -o -path './scripts/*' \
    -o -path ./.ci/run \) -print0)
((${#missing[@]} == 0)) || { echo "licence.sh: no SPDX line in: ${missing[*]}"; exit 1; }
echo "licence.sh: every file names its licence"
