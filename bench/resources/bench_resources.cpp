// The archive's compression against zlib -9 and xz -9 on one corpus (the intro's pictures, font
// and page text when built, else Debian's fonts, licence texts and pictures made here), and
// unpackData's speed against zlib's inflate of the same data. Ratios are printed at the end.
#include "archive/packer.h"
#include "archive/picture_file.h"
#include "resources/unpack.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Item {
    std::string name;
    Bytes data;
    Bytes packed;   // ours
    Bytes zlib;     // zlib format, level 9
    size_t xzSize = 0;
};

Bytes readFile(const fs::path& path)
{
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

void addFile(std::vector<Item>& items, const fs::path& path)
{
    Bytes data = readFile(path);
    if (!data.empty())
        items.push_back({path.filename().string(), std::move(data), {}, {}, 0});
}

// The intro's data when they have been built; otherwise a stand-in of the same kinds.
std::vector<Item> gatherCorpus(std::string& source)
{
    std::vector<Item> items;
    const fs::path built = KORVEX_BINARY_DIR;
    std::error_code ec;
    if (fs::exists(built / "assets/pak/adlib.ttf", ec)) {
        for (const auto& e : fs::directory_iterator(built / "assets/art", ec))
            if (e.path().extension() == ".pcx")
                addFile(items, e.path());
        addFile(items, built / "assets/pak/adlib.ttf");
        addFile(items, built / "assets/pak/tekst");
        source = "the intro's pictures, font and page text";
        return items;
    }
    addFile(items, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
    addFile(items, "/usr/share/common-licenses/GPL-3");
    const fs::path tmp = fs::temp_directory_path() / ("korvex-bench-" + std::to_string(getpid()));
    fs::create_directories(tmp, ec);
    for (const char* builtin : {"logo:", "rose:", "wizard:", "granite:"}) {
        const std::string png = (tmp / "picture.png").string();
        const std::string command =
            std::string("/usr/bin/convert ") + builtin + " -resize 320x200! -depth 8 " + png + " 2>/dev/null";
        picturefile::Picture picture;
        std::string error;
        Bytes pcx;
        if (std::system(command.c_str()) == 0 && picturefile::readPng(png, picture, error) &&
            picturefile::encodePcx(picture, 3, pcx, error))
            items.push_back({std::string(builtin) + "pcx", std::move(pcx), {}, {}, 0});
    }
    fs::remove_all(tmp, ec);
    source = "Debian's DejaVu font and GPL-3 text, ImageMagick's built-in pictures as PCX";
    return items;
}

std::vector<Item>& corpus()
{
    static std::vector<Item> items = [] {
        std::string source;
        std::vector<Item> all = gatherCorpus(source);
        size_t total = 0;
        for (auto& item : all) {
            item.packed = packData(item.data.data(), item.data.size());
            uLongf zsize = compressBound(item.data.size());
            item.zlib.resize(zsize);
            compress2(item.zlib.data(), &zsize, item.data.data(), item.data.size(), 9);
            item.zlib.resize(zsize);
            Bytes xz(lzma_stream_buffer_bound(item.data.size()));
            size_t xzSize = 0;
            lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, item.data.data(), item.data.size(), xz.data(),
                                    &xzSize, xz.size());
            item.xzSize = xzSize;
            total += item.data.size();
        }
        std::printf("corpus: %s, %zu files, %zu bytes\n", source.c_str(), all.size(), total);
        return all;
    }();
    return items;
}

void BM_Sizes(benchmark::State& state)
{
    size_t ours = 0, zlib = 0, xz = 0, raw = 0;
    for (auto _ : state) {
        ours = zlib = xz = raw = 0;
        for (const auto& item : corpus()) {
            ours += item.packed.size();
            zlib += item.zlib.size();
            xz += item.xzSize;
            raw += item.data.size();
        }
        benchmark::DoNotOptimize(ours);
    }
    state.counters["raw"] = double(raw);
    state.counters["ours"] = double(ours);
    state.counters["zlib9"] = double(zlib);
    state.counters["xz9"] = double(xz);
    state.counters["ours_to_zlib9"] = double(ours) / double(zlib);
    state.counters["ours_to_xz9"] = double(ours) / double(xz);
}
BENCHMARK(BM_Sizes)->Iterations(1);

void BM_Pack(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : corpus()) {
            benchmark::DoNotOptimize(packData(item.data.data(), item.data.size()).size());
            bytes += item.data.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Pack)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state)
{
    auto& items = corpus();
    Bytes out(64 << 20);
    size_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : items) {
            int64_t n = unpackData(item.packed.data(), item.packed.size(), out.data(), item.data.size());
            if (n != static_cast<int64_t>(item.data.size()))
                state.SkipWithError("unpackData failed");
            benchmark::DoNotOptimize(out.data());
            bytes += item.data.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMicrosecond);

// The archive load's confirmation of a large claimed size: the stream followed without writing.
void BM_ClaimCheck(benchmark::State& state)
{
    auto& items = corpus();
    size_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : items) {
            int64_t n = unpackedLength(item.packed.data(), item.packed.size(), item.data.size());
            if (n != static_cast<int64_t>(item.data.size()))
                state.SkipWithError("unpackedLength failed");
            benchmark::DoNotOptimize(n);
            bytes += item.data.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ClaimCheck)->Unit(benchmark::kMicrosecond);

void BM_Inflate(benchmark::State& state)
{
    auto& items = corpus();
    Bytes out(64 << 20);
    size_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : items) {
            uLongf n = item.data.size();
            if (uncompress(out.data(), &n, item.zlib.data(), item.zlib.size()) != Z_OK || n != item.data.size())
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
            bytes += item.data.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMicrosecond);

// Keeps each run's time and counters so that the ratios can be printed after the table.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const auto& r : reports)
            runs[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(reports);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    corpus();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // With --benchmark_repetitions the median stands for the benchmark, not its spread or variation.
    auto find = [&](const std::string& prefix) -> const benchmark::BenchmarkReporter::Run* {
        const benchmark::BenchmarkReporter::Run* found = nullptr;
        for (const auto& [name, run] : collector.runs) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            if (name.find("_median") != std::string::npos)
                return &run;
            if (!found && run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration)
                found = &run;
        }
        return found;
    };
    if (auto* length = find("BM_ClaimCheck"), *unpack = find("BM_Unpack"); length && unpack)
        std::printf("confirming a claimed size: %.2f of an unpack (only claims beyond %u times the stored bytes)\n",
                    length->GetAdjustedRealTime() / unpack->GetAdjustedRealTime(), unsigned(DirectClaimRatio));
    if (auto* sizes = find("BM_Sizes")) {
        std::printf("size: %.3f of zlib -9 (goal <= 0.92), %.3f of xz -9\n",
                    double(sizes->counters.at("ours_to_zlib9")), double(sizes->counters.at("ours_to_xz9")));
    }
    auto* unpack = find("BM_Unpack");
    auto* inflate = find("BM_Inflate");
    if (unpack && inflate)
        std::printf("unpack speed: %.2f times zlib's inflate (goal >= 1)\n",
                    inflate->GetAdjustedRealTime() / unpack->GetAdjustedRealTime());
    benchmark::Shutdown();
    return 0;
}
