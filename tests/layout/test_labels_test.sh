#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The per-test labels on a sample file whose tests say in their names which label they must get.
# Usage: test_labels_test.sh <awk> <test_labels.awk> <the integration marks>
set -uo pipefail
awk=$1 script=$2
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/labels/sample_test.cpp
got=$(OT_MARKS=$3 "$awk" -v source="$sample" -f "$script" \
        "$here/labels/wrapper.h" "$here/labels/spawner.h" "$sample")
want=$(sed -n 's/^TEST_P(\([A-Za-z]*\), *\(Unit\|Integration\)\([A-Za-z]*\)).*/\2 *\/\1.\2\3\/*/p;
               s/^TEST\(_F\)\{0,1\}(\([A-Za-z]*\), *\(Unit\|Integration\)\([A-Za-z]*\)).*/\3 \2.\3\4/p' "$sample")
# The name on two lines is joined back.
want=$(printf '%s\nIntegration Busy.IntegrationWithANameOnTwoLines\n' "$want")
want=$(sed 's/^Unit/unit/; s/^Integration/integration/' <<<"$want" | sort)
got=$(sort <<<"$got")
if [ "$got" = "$want" ]; then
  echo "labels: all $(wc -l <<<"$want") as their names say"
else
  echo "labels differ from what the names say:"; diff <(echo "$want") <(echo "$got"); exit 1
fi
