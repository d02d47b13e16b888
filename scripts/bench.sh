#!/usr/bin/env bash
# Builds and runs every benchmark (under nice, a few short repetitions each) and prints one table:
# each measured figure beside its baseline, with the ratio. Medians of the repetitions are
# compared, so a machine busy with other work still gives fair ratios.
#
#   scripts/bench.sh            build into build/ and run
#   scripts/bench.sh --record   first record the fixtures in bench/data from the test server's
#                               scenarios again (when a scenario or the stream format changed)
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFARSCOPE_WERROR=ON \
  >/dev/null
cmake --build build -j"$(nproc)" --target heap_bench reducer_bench lzw_bench receive_bench \
  session_bench pictolan_bench vesa_bench blit_bench vga_bench glyph_bench lines_bench record_streams \
  >/dev/null

if [ "${1:-}" = "--record" ]; then
  build/bench/record_streams bench/data/screens.scn bench/data/screens-server.bin \
    bench/data/screens-client.bin
  build/bench/record_streams --display bench/data/blitheavy.scn bench/data/blitheavy.bin
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/farscope-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
for b in heap_bench reducer_bench lzw_bench receive_bench session_bench pictolan_bench vesa_bench \
  blit_bench vga_bench glyph_bench lines_bench; do
  nice build/bench/$b --benchmark_repetitions=3 --benchmark_min_time=0.2 \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json >/dev/null 2>"$out/$b.err" ||
    { echo "$b failed:"; tail -5 "$out/$b.err"; exit 1; }
done

python3 - "$out" <<'EOF'
import json, os, sys

medians = {}
for name in os.listdir(sys.argv[1]):
    if not name.endswith(".json"):
        continue
    with open(os.path.join(sys.argv[1], name)) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b

def get(name, field):
    b = medians.get(name)
    return None if b is None else b.get(field)

def mbps(name):
    v = get(name, "bytes_per_second")
    return None if v is None else v / 1e6

def ms(name):
    v = get(name, "real_time")
    return None if v is None else v

rows = []
def row(what, value, unit, base_what, base, base_unit, ratio, goal):
    rows.append((what, value, unit, base_what, base, base_unit, ratio, goal))

def throughput(what, name, base_what, base_name, goal):
    a, b = mbps(name), mbps(base_name)
    row(what, a, "MB/s", base_what, b, "MB/s", None if None in (a, b) else a / b, goal)

throughput("parser alone", "BM_ParserAlone", "memcpy, same chunks", "BM_ChunkMemcpy", ">= 10%")
throughput("whole receive path", "BM_WholeReceivePath", "parser alone", "BM_ParserAlone",
           ">= 50%")
throughput("whole receive path, host clock", "BM_WholeReceivePathHostClock", "parser alone",
           "BM_ParserAlone", "")
for arg, transport in ((0, "TRMSTCP"), (1, "TRLANWP")):
    a, b = ms("BM_Session/%d" % arg), ms("BM_PlainSocket")
    row("session over " + transport, a, "ms", "plain socket loop", b, "ms",
        None if None in (a, b) else b / a, ">= 50%")
for arg, transport in ((0, "TRMSTCP"), (1, "TRLANWP")):
    name = "BM_KeyEcho/%d/iterations:400" % arg
    row("key echo median, " + transport, get(name, "median_us"), "us",
        "worst", get(name, "worst_us"), "us", None, "< 1 ms + KeyboardTimer")
    row("free heap, session up, " + transport, get(name, "heap_free"), "bytes",
        "LowMemReserve", 51200, "bytes", None, "")
a, b = ms("BM_ClibHeap"), ms("BM_HostMalloc")
row("engine heap step", a, "ns", "glibc step", b, "ns", None if None in (a, b) else b / a,
    ">= 50% (within 2x)")
throughput("reducer compress", "BM_ReducerCompress", "memcpy", "BM_Memcpy", "")
throughput("reducer expand", "BM_ReducerExpand", "memcpy", "BM_Memcpy", "")
for arg, stream in ((0, "server"), (1, "client")):
    for step in ("Compress", "Expand"):
        throughput("LZW %s, %s stream" % (step.lower(), stream), "BM_Lzw%s/%d" % (step, arg),
                   "zlib 1 " + step.lower(), "BM_Zlib%s/%d" % (step, arg), "")
    a, b = get("BM_LzwCompress/%d" % arg, "ratio"), get("BM_ZlibCompress/%d" % arg, "ratio")
    row("LZW sent/input, %s stream" % stream, a, "", "zlib 1 sent/input", b, "",
        None if None in (a, b) else b / a, "")

throughput("display decoder, 1024-byte packets", "BM_PnDecode/1024", "memcpy, same packets",
           "BM_PnMemcpy", "")
throughput("display decoder, 1-byte packets", "BM_PnDecode/1", "1024-byte packets",
           "BM_PnDecode/1024", ">= 25%")
for g in (64, 4):
    throughput("VESA screen fill, %d KB banks" % g, "BM_FillScreen/%d" % g,
               "memcpy of the framebuffer", "BM_MemcpyOfTheFramebuffer", "")
    throughput("VESA screen row copies, %d KB banks" % g, "BM_CopyRowsToScreen/%d" % g,
               "memcpy of the framebuffer", "BM_MemcpyOfTheFramebuffer", "")
throughput("blit-heavy scene, decoded and drawn", "BM_BlitDecodeAndDraw/0",
           "memcpy of the framebuffer", "BM_BlitFramebufferMemcpy", ">= 50%")
throughput("blit-heavy scene, 1-byte packets", "BM_BlitDecodeAndDraw/1", "whole packets",
           "BM_BlitDecodeAndDraw/0", ">= 25%")
throughput("blit-heavy scene in 16 colours, planar", "BM_PlanarDecodeAndDraw/0",
           "256 colours, VESA", "BM_BlitDecodeAndDraw/0", "")
throughput("blit-heavy scene in 16 colours, 1-byte packets", "BM_PlanarDecodeAndDraw/1",
           "whole packets", "BM_PlanarDecodeAndDraw/0", ">= 25%")
a, b = get("BM_BlitDecodeAndDraw/0", "items_per_second"), get("BM_BlitDecodeAndDraw/1", "items_per_second")
row("blit-heavy orders, whole packets", None if a is None else a / 1e3, "k/s",
    "1-byte packets", None if b is None else b / 1e3, "k/s", None, "")
for name, what in (("BM_GlyphText/0/0", "glyph text, indexed, opaque"),
                   ("BM_GlyphText/1/0", "glyph text, indexed, transparent"),
                   ("BM_GlyphText/0/1", "glyph text, glyphs in the order")):
    a, b = get(name, "items_per_second"), get("BM_BlitDecodeAndDraw/0", "items_per_second")
    row(what, None if a is None else a / 1e3, "kch/s", "blit-heavy orders",
        None if b is None else b / 1e3, "k/s", None, "")
    throughput(what + ", pixels", name, "memcpy of the framebuffer", "BM_BlitFramebufferMemcpy",
               "")
for arg, what in ((0, "whole-pixel"), (1, "fractional"), (2, "styled")):
    throughput("lines, %s polyline" % what, "BM_LinesDecodeAndDraw/%d" % arg,
               "memcpy of the framebuffer", "BM_BlitFramebufferMemcpy", "")
row("lines, 64 Bezier curves", ms("BM_LinesDecodeAndDraw/3"), "ms", "", None, "", None, "")
# The 16-colour driver on the same scenes, beside the 256-colour driver: whole packets, then
# 1-byte packets (ratios above 100% mean the planar driver is faster).
throughput("blit-heavy in 16 colours, 1-byte", "BM_PlanarDecodeAndDraw/1", "256 colours, 1-byte",
           "BM_BlitDecodeAndDraw/1", "")
for vesa, planar, what in (("0/0", 0, "indexed, opaque"), ("1/0", 1, "indexed, transparent"),
                           ("0/1", 2, "glyphs in the order")):
    for packets, vesa_name, base_what in ((0, "BM_GlyphText/", "256 colours"),
                                          (1, "BM_GlyphTextInBytes/", "256 colours, 1-byte")):
        a = get("BM_PlanarGlyphText/%d/%d" % (planar, packets), "items_per_second")
        b = get(vesa_name + vesa, "items_per_second")
        row("glyph text in 16 colours, %s%s" % (what, ", 1-byte" if packets else ""),
            None if a is None else a / 1e3, "kch/s", base_what, None if b is None else b / 1e3,
            "kch/s", None if None in (a, b) else a / b, "")
for arg, what in ((0, "whole-pixel"), (1, "fractional"), (2, "styled")):
    throughput("lines in 16 colours, %s" % what, "BM_PlanarLines/%d/0" % arg, "256 colours",
               "BM_LinesDecodeAndDraw/%d" % arg, "")
    throughput("lines in 16 colours, %s, 1-byte" % what, "BM_PlanarLines/%d/1" % arg,
               "256 colours, 1-byte", "BM_LinesInBytes/%d" % arg, "")
for packets, vesa_name, base_what in ((0, "BM_LinesDecodeAndDraw/3", "256 colours"),
                                      (1, "BM_LinesInBytes/3", "256 colours, 1-byte")):
    a, b = ms("BM_PlanarLines/3/%d" % packets), ms(vesa_name)
    row("Bezier curves in 16 colours%s" % (", 1-byte" if packets else ""), a, "ms", base_what, b,
        "ms", None if None in (a, b) else b / a, "")
a, b = get("BM_PnDecode/1024", "items_per_second"), get("BM_PnDecode/1", "items_per_second")
row("display decoder calls, 1024-byte", None if a is None else a / 1e6, "M/s",
    "1-byte packets", None if b is None else b / 1e6, "M/s", None, "")

def show(v):
    if v is None:
        return "-"
    return "%.3g" % v if v < 1000 else "%d" % round(v)

print("%-34s %12s %-5s  %-22s %12s %-5s  %7s  %s" %
      ("measured", "value", "", "beside", "value", "", "ratio", "goal"))
for what, value, unit, base_what, base, base_unit, ratio, goal in rows:
    r = "-" if ratio is None else "%.2g%%" % (100 * ratio)
    print("%-34s %12s %-5s  %-22s %12s %-5s  %7s  %s" %
          (what, show(value), unit, base_what, show(base), base_unit, r, goal))
EOF
