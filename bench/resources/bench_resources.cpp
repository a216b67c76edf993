// The archive's compression against zlib -9 and xz -9 on one corpus (the intro's pictures, font
// and page text when built, else Debian's fonts, licence texts and pictures made here), and
// unpackData's speed against zlib's inflate of the same data. Then the packer's speed against
// xz -9 and gzip -9 (zlib level 9) on three inputs (a fixed 10 MiB mix, the intro's data files,
// Debian's fonts), each file packed on its own as archive entries are, with its sizes against the
// hash-chain finder the packer first had and its memory on the mix. Ratios are printed at the end.
#include "archive/packer.h"
#include "archive/picture_file.h"
#include "mixed_input.h"
#include "resources/unpack.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One corpus file with its compressed forms. The packed and zlib bytes are kept because the
// decompression benchmarks read them back. For xz only the size is kept, since nothing here
// decodes it.
struct Item {
    std::string name;
    Bytes data;
    Bytes packed;   // ours
    Bytes zlib;     // zlib format, level 9
    size_t xzSize = 0;
};

// Reads a whole file into memory. A file that cannot be opened gives the same empty result as an
// empty one, so callers cannot tell the two apart.
Bytes readFile(const fs::path& path)
{
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // Held as an int so that EOF stays distinct from a byte of value 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

// Adds the file under its bare name with the compressed fields left blank; corpus() fills those
// in. A missing or empty file is skipped without a message, so the corpus may hold fewer files
// than were asked for.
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
    if (fs::exists(built / "intros/valdomira/assets/pak/adlib.ttf", ec)) {
        for (const auto& e : fs::directory_iterator(built / "intros/valdomira/assets/art", ec))
            if (e.path().extension() == ".pcx")
                addFile(items, e.path());
        addFile(items, built / "intros/valdomira/assets/pak/adlib.ttf");
        addFile(items, built / "intros/valdomira/assets/pak/tekst");
        source = "the intro's pictures, font and page text";
        return items;
    }
    addFile(items, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
    addFile(items, "/usr/share/common-licenses/GPL-3");
    // The process id in the name keeps two benchmark runs at the same time from overwriting each
    // other's pictures.
    const fs::path tmp = fs::temp_directory_path() / ("korvex-bench-" + std::to_string(getpid()));
    fs::create_directories(tmp, ec);
    for (const char* builtin : {"logo:", "rose:", "wizard:", "granite:"}) {
        const std::string png = (tmp / "picture.png").string();
        // The exclamation mark makes ImageMagick ignore the aspect ratio, so each picture comes
        // out at exactly 320x200.
        const std::string command =
            std::string("/usr/bin/convert ") + builtin + " -resize 320x200! -depth 8 " + png + " 2>/dev/null";
        picturefile::Picture picture;
        std::string error;
        Bytes pcx;
        // The same picture.png is reused on every turn, so the order of these tests matters: when
        // convert reports failure, the && chain stops before readPng could pick up the previous
        // picture. A picture that fails at any step is left out of the corpus.
        if (std::system(command.c_str()) == 0 && picturefile::readPng(png, picture, error) &&
            picturefile::encodePcx(picture, 3, pcx, error))
            items.push_back({std::string(builtin) + "pcx", std::move(pcx), {}, {}, 0});
    }
    fs::remove_all(tmp, ec);
    source = "Debian's DejaVu font and GPL-3 text, ImageMagick's built-in pictures as PCX";
    return items;
}

// Builds the corpus on the first call and returns the same items afterwards, so the benchmarks and
// the input sets work on identical data. The compression with all three formats happens in that
// first call.
std::vector<Item>& corpus()
{
    static std::vector<Item> items = [] {
        std::string source;
        std::vector<Item> all = gatherCorpus(source);
        size_t total = 0;
        for (auto& item : all) {
            item.packed = packData(item.data.data(), item.data.size());
            // compress2 uses zsize both ways: it goes in as the buffer's capacity, here the worst
            // case, and comes back as the length written. The second resize trims the buffer to
            // that length, which BM_Sizes adds up and BM_Inflate passes on as the input size.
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

// Reports the corpus totals as counters; the time of this benchmark means nothing, as the
// compression was done in corpus(). The sums are cleared in each iteration so that they describe
// one pass. A ratio below 1 means that our output is the smaller.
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

// Times packData over the whole corpus, one file at a time, and reports the rate in raw bytes, not
// packed ones.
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
    // One buffer of 64 MiB, allocated before the timed loop so that neither the allocation nor its
    // zero fill is measured. Each item is unpacked to its start, so no single corpus file may be
    // larger than 67,108,864 bytes.
    Bytes out(64 << 20);
    size_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : items) {
            // The exact raw size is given as the limit, and the returned length must equal it; any
            // other result marks the benchmark as failed.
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
            // Follows the same streams as BM_Unpack with the same limit but has no output buffer,
            // so main can state its time as a fraction of a full unpack.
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
            // Set again for each item because uncompress overwrites it with the length produced.
            // It goes in as the room available, the exact raw size, which gives zlib the same
            // limit as unpackData gets.
            uLongf n = item.data.size();
            if (uncompress(out.data(), &n, item.zlib.data(), item.zlib.size()) != Z_OK || n != item.data.size())
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
            bytes += item.data.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMicrosecond);

// --- packing speed -----------------------------------------------------------------------

struct InputSet {
    // Shown as the benchmark's label and in the summary. BM_PackSpeed also compares it with
    // "mixed" to choose the run whose memory is measured.
    std::string name;
    std::vector<Bytes> files;
    size_t bytes = 0;
};

// Makes the three inputs on first use. Their positions are the first argument of BM_PackSpeed and
// the index used by main's summary, so the order here must agree with both.
std::vector<InputSet>& inputSets()
{
    static std::vector<InputSet> sets = [] {
        std::vector<InputSet> all(3);
        all[0].name = "mixed";
        all[1].name = "intro";
        all[2].name = "fonts";
        std::vector<Bytes> pictures;
        std::error_code ec;
        const fs::path art = fs::path(KORVEX_BINARY_DIR) / "intros/valdomira/assets/art";
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(art, ec))
            if (e.path().extension() == ".pcx" || e.path().extension() == ".ppm")
                names.push_back(e.path());
        // A directory is listed in no particular order. Sorting gives mixedInput its pictures in
        // the same sequence each time, so that the mix does not depend on the file system.
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
            pictures.push_back(readFile(n));
        // The mix is a single file of 10 << 20 = 10,485,760 bytes, while the other two sets hold
        // many files that are packed separately.
        all[0].files.push_back(benchinput::mixedInput(10 << 20, pictures));
        for (const auto& item : corpus())
            all[1].files.push_back(item.data);
        std::vector<fs::path> fonts;
        for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/freefont"})
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == ".ttf")
                    fonts.push_back(e.path());
        std::sort(fonts.begin(), fonts.end());
        for (const auto& f : fonts)
            all[2].files.push_back(readFile(f));
        for (auto& set : all)
            for (const auto& f : set.files)
                set.bytes += f.size();
        std::printf("packing inputs: mixed %zu bytes (%zu pictures from the build); intro %zu bytes in %zu files; "
                    "fonts %zu bytes in %zu files\n",
                    all[0].bytes, pictures.size(), all[1].bytes, all[1].files.size(), all[2].bytes,
                    all[2].files.size());
        return all;
    }();
    return sets;
}

// The numeric values are the second benchmark argument and also index the packers and runs arrays
// in main. A new packer has to keep all of these in step.
enum class Packer { Ours, Reference, Xz9, Gzip9 };

// Packs one file and returns only the packed size. The output buffer is made and freed inside the
// call, so its cost counts in the time of each packer alike.
size_t packWith(Packer packer, const Bytes& data)
{
    switch (packer) {
    case Packer::Ours: return packData(data.data(), data.size()).size();
    case Packer::Reference: {
        PackOptions reference;
        // Only the match finder differs from the default options, so the size ratio printed at the
        // end shows the effect of the finder alone.
        reference.finder = MatchFinderKind::Chain;
        return packData(data.data(), data.size(), reference).size();
    }
    case Packer::Xz9: {
        Bytes out(lzma_stream_buffer_bound(data.size()));
        size_t n = 0;
        lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &n, out.size());
        return n;
    }
    case Packer::Gzip9: {
        uLongf n = compressBound(data.size());
        Bytes out(n);
        compress2(out.data(), &n, data.data(), data.size(), 9);
        return n;
    }
    }
    return 0;
}

// Bytes of memory resident beyond what was before, at the peak of `work` (Linux: the peak is
// reset through clear_refs, read back as VmHWM).
template <class Work>
double peakMemoryOf(Work work)
{
    // Finds the line that begins with the field and converts kB to bytes: "VmRSS: 20480 kB" gives
    // 20480 * 1024 = 20,971,520. atof skips the blanks before the number and stops at the unit. A
    // field that is not found gives 0.
    auto status = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0)
                return std::atof(line.c_str() + std::strlen(field)) * 1024.0;
        return 0.0;
    };
    // The temporary stream is flushed and closed at the end of this statement, so the peak is
    // reset before the resident size is read and before the work starts.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status("VmRSS:");
    work();
    return status("VmHWM:") - before;
}

void BM_PackSpeed(benchmark::State& state)
{
    // The sets are fetched before the loop, so building them on first use is not part of the
    // measured time.
    const InputSet& set = inputSets()[static_cast<size_t>(state.range(0))];
    const auto packer = static_cast<Packer>(state.range(1));
    state.SetLabel(set.name);
    size_t packed = 0;
    double memory = 0;
    for (auto _ : state) {
        // Cleared in each iteration so that the size counter describes one pass over the set,
        // while the bytes processed are multiplied by the iterations.
        packed = 0;
        auto run = [&] {
            for (const Bytes& f : set.files)
                packed += packWith(packer, f);
        };
        // Memory is measured for one combination only. In the others it stays 0 and no counter is
        // added, which is how main knows whether to print the memory line.
        if (packer == Packer::Ours && set.name == "mixed")
            memory = peakMemoryOf(run);
        else
            run();
    }
    state.SetBytesProcessed(static_cast<int64_t>(set.bytes * state.iterations()));
    state.counters["size"] = double(packed);
    state.counters["raw"] = double(set.bytes);
    if (memory > 0)
        state.counters["memory"] = memory;
}
// Arguments: input set (0 mixed, 1 intro, 2 fonts), packer (0 ours, 1 the hash-chain reference,
// 2 xz -9, 3 gzip -9). Ours, xz and gzip run one after the other on each input, so that they
// meet the same load; the reference, several times slower, runs last.
BENCHMARK(BM_PackSpeed)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int input = 0; input < 3; ++input)
            for (int packer : {0, 2, 3})
                b->Args({input, packer});
        for (int input = 0; input < 3; ++input)
            b->Args({input, 1});
    })
    ->ArgNames({"input", "packer"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps each run's time and counters so that the ratios can be printed after the table.
class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed by the full benchmark name; a later run of the same name replaces the earlier one. The
    // summary keeps pointers into this map, which stay valid because nothing is added once the
    // benchmarks have run.
    std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const auto& r : reports)
            runs[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(reports);
    }
};

}   // namespace

int main(int argc, char** argv)
{
    // Initialize removes the options it knows from argv, so whatever is left is unrecognised and
    // ends the program before the costly corpus is built.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Called for its effect: the files are gathered, compressed and announced before the first
    // benchmark, so BM_Sizes and BM_Pack, which call corpus() inside their loops, do not time that
    // work.
    corpus();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // With --benchmark_repetitions the median stands for the benchmark, not its spread or variation.
    auto find = [&](const std::string& prefix) -> const benchmark::BenchmarkReporter::Run* {
        // The map is sorted, so a plain name comes before its own "_median" form. The plain run is
        // therefore only remembered, and the search goes on in case a median follows. The result
        // is null when a filter left the benchmark out.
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
    // Time over time, with inflate on top: 300 us for inflate against 200 us for unpackData prints
    // 1.50, so a value above 1 means that unpackData is the faster.
    if (unpack && inflate)
        std::printf("unpack speed: %.2f times zlib's inflate (goal >= 1)\n",
                    inflate->GetAdjustedRealTime() / unpack->GetAdjustedRealTime());
    const char* packers[] = {"ours", "reference", "xz9", "gzip9"};
    for (size_t set = 0; set < inputSets().size(); ++set) {
        const benchmark::BenchmarkReporter::Run* runs[4] = {};
        // The slash at the end of the prefix works because the fixed iteration count adds a
        // further part to each of these names. Packers that were not run stay null, and the set is
        // skipped when ours is missing, as every ratio below needs it.
        for (int p = 0; p < 4; ++p)
            runs[p] = find("BM_PackSpeed/input:" + std::to_string(set) + "/packer:" + std::to_string(p) + "/");
        if (!runs[0])
            continue;
        const InputSet& input = inputSets()[set];
        // Megabytes of raw input per second. The adjusted time is in milliseconds, the unit set
        // for BM_PackSpeed, hence the factor 1e3: 10,485,760 bytes in 2,000 ms give 10.49 / 2,000
        // * 1,000 = 5.24. Changing that unit would change this formula.
        auto speed = [&](int p) {
            return runs[p] ? double(input.bytes) / 1e6 / runs[p]->GetAdjustedRealTime() * 1e3 : 0.0;
        };
        auto size = [&](int p) { return runs[p] ? double(runs[p]->counters.at("size")) : 0.0; };
        std::printf("%s (%zu bytes): MB/s", input.name.c_str(), input.bytes);
        for (int p = 0; p < 4; ++p)
            if (runs[p])
                std::printf(" %s %.2f", packers[p], speed(p));
        std::printf("; sizes");
        for (int p = 0; p < 4; ++p)
            if (runs[p])
                std::printf(" %s %.0f", packers[p], size(p));
        std::printf("\n");
        if (runs[2])
            std::printf("  speed: %.2f times xz -9 (goal >= 1)", speed(0) / speed(2));
        if (runs[3])
            std::printf(", %.2f times gzip -9", speed(0) / speed(3));
        // Packed size over packed size, so 1.005 means that ours is half a percent larger than the
        // reference.
        if (runs[1])
            std::printf("; size: %.4f of the hash-chain reference (goal <= 1.005)", size(0) / size(1));
        std::printf("\n");
        if (runs[0]->counters.count("memory"))
            std::printf("  packer memory: %.1f MB beyond the input (%.1f bytes per input byte)\n",
                        double(runs[0]->counters.at("memory")) / 1e6,
                        double(runs[0]->counters.at("memory")) / double(input.bytes));
    }
    benchmark::Shutdown();
    return 0;
}
