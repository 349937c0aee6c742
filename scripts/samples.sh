#!/usr/bin/env bash
# The main job: makes sample barcode pictures through the add-in library "CBarcode", driven
# by the probe host as Tessary drives it (properties, then GetBarcode), and writes them as
# PNG files to a folder it prints. Builds the library and the probe first when they are
# missing. BUILD_DIR picks the build folder (default build), OUT_DIR the output folder
# (default out/samples).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT_DIR=${OUT_DIR:-out/samples}
LIBRARY="$BUILD_DIR/lib/libStribbonNativeLin64_10_0_2_4.so"
PROBE="$BUILD_DIR/bin/addin-probe"

if [ ! -f "$LIBRARY" ] || [ ! -x "$PROBE" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$BUILD_DIR" --target StribbonNative addin-probe -j"$(nproc)"
fi

mkdir -p "$OUT_DIR"

# name | type id | value | width | height
SAMPLES=(
  "ean13|1|4006381333931|300|150"
  "ean8|0|96385074|250|150"
  "ean13-addon5|15|400638133393112345|400|150"
  "code128|4|Tessary 128|400|150"
  "gs1-128|2|(01)04006381333931(10)ABC123|500|150"
  "code39|3|CODE 39|400|150"
  "itf14|11|15400141288763|500|150"
  "gs1-databar|12|2001234567890|300|150"
  "gs1-databar-expanded-stacked|17|(01)98898765432106(3202)012345|400|300"
  "code16k|5|Code 16K sample|400|200"
  "pdf417|6|PDF417 sample from CBarcode|400|200"
  "qrcode|16|https://example.com/CBarcode|300|300"
  "datamatrix|18|Data Matrix sample|300|300"
  "gs1-datamatrix|24|(01)04006381333931(17)251231|300|300"
)

failed=0
for sample in "${SAMPLES[@]}"; do
  IFS='|' read -r name type value width height <<<"$sample"
  out="$OUT_DIR/$name.png"
  rm -f "$out"
  if ! answer=$("$PROBE" --out "$out" "$LIBRARY" CBarcode \
        set "CodeType=int:$type" set "CodeValue=str:$value" \
        set "Width=int:$width" set "Height=int:$height" \
        call GetBarcode get Result 2>&1); then
    echo "$name: the probe failed:" >&2
    echo "$answer" >&2
    failed=1
    continue
  fi
  if [ ! -s "$out" ] || ! grep -q "^Result = int:0$" <<<"$answer"; then
    echo "$name: no good picture (type $type, value \"$value\"):" >&2
    echo "$answer" >&2
    failed=1
    continue
  fi
  echo "$name: $out"
done

echo "Sample pictures are in $(cd "$OUT_DIR" && pwd)"
exit "$failed"
