// Symbol generation, ours against libzint (encoding only, no output), each from a fresh
// generator; prints the ratio ours/zint per symbology at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "PBarcodeGeneratorsFactory.h"
#include "bench_ratio.h"

#if HAVE_ZINT
#include <zint.h>
#endif

namespace {

struct Sample {
    const char* name;
    int type;             // our type id
    int zintSymbology;
    int zintOption1;      // error-correction option of zint, -1 for its default
    unsigned ecl;         // our "ECL"
    std::string value;
};

std::string repeatedText(size_t size)
{
    const std::string unit = "Tessary barcode benchmark 0123456789 ABC xyz. ";
    std::string s;
    while (s.size() < size)
        s += unit;
    s.resize(size);
    return s;
}

const std::vector<Sample>& samples()
{
    static const std::vector<Sample> list = {
        {"EAN13", 1, 13 /* BARCODE_EANX */, -1, 0, "400638133393"},
        {"Code128", 4, 20 /* BARCODE_CODE128 */, -1, 0, "CODE128-bench-0123456789-abcdefg"},
        {"QR_2KB_M", 16, 58 /* BARCODE_QRCODE */, 2 /* M */, 1, repeatedText(2048)},
        {"PDF417_800B", 6, 55 /* BARCODE_PDF417 */, 2, 2, repeatedText(800)},
        {"DataMatrix_500B", 18, 71 /* BARCODE_DATAMATRIX */, -1, 0, repeatedText(500)},
    };
    return list;
}

void oursBench(benchmark::State& state, const Sample* sample)
{
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(sample->value));
    bag.addValue(PString("CodeType"), PVariant(sample->type));
    bag.addValue(PString("ECL"), PVariant(sample->ecl));
    for (auto _ : state) {
        auto gen = PBarcodeGeneratorsFactory::getGenerator(sample->type);
        gen->setSettings(bag);
        PBarcode barcode = gen->generate();
        benchmark::DoNotOptimize(barcode);
        if (!barcode.isValid()) {
            state.SkipWithError("no symbol");
            break;
        }
    }
}

#if HAVE_ZINT
void zintBench(benchmark::State& state, const Sample* sample)
{
    for (auto _ : state) {
        zint_symbol* symbol = ZBarcode_Create();
        symbol->symbology = sample->zintSymbology;
        if (sample->zintOption1 >= 0)
            symbol->option_1 = sample->zintOption1;
        const int rc = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(sample->value.data()),
                                       static_cast<int>(sample->value.size()));
        benchmark::DoNotOptimize(symbol->rows);
        ZBarcode_Delete(symbol);
        if (rc >= ZINT_ERROR) {
            state.SkipWithError("zint failed");
            break;
        }
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    for (const auto& s : samples()) {
        benchmark::RegisterBenchmark((std::string("ours/") + s.name).c_str(), oursBench, &s);
#if HAVE_ZINT
        benchmark::RegisterBenchmark((std::string("zint/") + s.name).c_str(), zintBench, &s);
#endif
    }
    benchratio::RatioReporter reporter;
    benchratio::runBenchmarks(&argc, argv, reporter);

    std::printf("\nours/zint per symbology (time per symbol):\n");
    for (const auto& s : samples()) {
        benchratio::printRatio(reporter, std::string("ours/") + s.name, std::string("zint/") + s.name, s.name, 16);
    }
    return 0;
}
