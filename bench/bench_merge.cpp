// HDR merge speed on full-size synthesised frames: the legacy merge, the
// reference-frame merge, MergeImage end to end with statistics, and one
// stacked frame. vs_memcpy = memcpy's time for the bytes the operation
// produces divided by the operation's time, both timed alternately in the
// same run (merges produce the merged plane, MergeImage the low, high and
// merged planes, the stacker the two unpacked planes it sums).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/CAlgo.h"
#include "algo/CCameraNVMergeSettings.h"
#include "algo/CFrameMetaData.h"
#include "algo/CHWMergeReferenceFrames.h"
#include "algo/CMergeAlgoLegacy.h"
#include "algo/CMergeMappingArray.h"
#include "algo/CMergeSettings.h"
#include "algo/CStacker.h"
#include "bench/HistogramBound.h"
#include "emu/frames/CRawFrameSynth.h"

// Allocations of at least s_ullWatchBytes are counted: glibc's allocator is
// wrapped for the whole process, the libraries included.
extern "C" void* __libc_malloc(size_t);
// glibc exports its allocator under these names as well, so the replacements below can pass
// requests on without calling themselves.
extern "C" void* __libc_calloc(size_t, size_t);
namespace {
// Starts at the largest value, so that in practice no request is counted until BM_MergeImage
// lowers it to the size of one plane. The constant initialiser matters: malloc already runs before
// the dynamic initialisers of the program do.
std::atomic<uint64_t> s_ullWatchBytes{~uint64_t(0)};
// Run clears it just before its loop and BM_MergeImage reads it after Run returns.
std::atomic<uint64_t> s_ullBigAllocs{0};
}  // namespace
// Takes the place of malloc for the whole process, so nothing in here may allocate, or it would
// call itself without end. The memory still comes from glibc's heap, which is why free needs no
// counterpart. Requests through realloc or the aligned allocation functions do not pass here and
// are not counted.
extern "C" void* malloc(size_t n)
{
    // Relaxed order is enough, as the counter guards no other data and only its total matters.
    if (n >= s_ullWatchBytes.load(std::memory_order_relaxed))
        s_ullBigAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    // The product serves the count alone. The two factors go on unchanged, so that glibc makes its
    // own check for overflow.
    if (n * size >= s_ullWatchBytes.load(std::memory_order_relaxed))
        s_ullBigAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

namespace {

// One synthesised frame in the two forms the benchmarks need: packed as one byte stream for
// MergeImage and the stacker, and as separate planes for the merges that start from unpacked data.
struct SBenchFrame {
    SSynthFrameDesc frameDesc;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> low, high;
    CFrameMetaData meta;
    // Pixels of one plane. The byte counts given to Run are multiples of it, 2 bytes for each
    // 16-bit plane.
    uint64_t ullPixels = 0;
};

// Describes a square 12-bit HDR frame: uiSize is both width and height.
SSynthFrameDesc FrameDesc(uint32_t uiType, uint32_t uiSize, uint32_t uiPre, uint32_t uiPost)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = uiType;
    frameDesc.uiImageWidth = frameDesc.uiImageHeight = uiSize;
    frameDesc.bHDR = true;
    frameDesc.uiBitDepth = 12;
    frameDesc.uiPreRefPixels = uiPre;
    frameDesc.uiPostRefPixels = uiPost;
    return frameDesc;
}

// Builds a frame on its first use and keeps it until the program ends, so that synthesis is done
// once for all benchmarks of a layout. The reference stays valid when the other frame is added,
// because a std::map does not move its elements.
const SBenchFrame& Frame(const std::string& name)
{
    static std::map<std::string, SBenchFrame> s_frames;
    auto it = s_frames.find(name);
    if (it != s_frames.end())
        return it->second;
    SBenchFrame f;
    // Every name but "GSense4040" gives the 6144-pixel layout, so a new layout needs a branch here
    // as well as its name in the registration.
    f.frameDesc =
        name == "GSense4040" ? FrameDesc(OSTXDEV_GSENSE4040, 4096, 0, 16) : FrameDesc(OSTXDEV_GSENSE6060, 6144, 32, 24);
    CRawFrameSynth synth(f.frameDesc);
    synth.FillScene(f.low, f.high);
    CMetaRecordEncoder record = synth.MetaRecord();
    // BM_MergeImageHistogramBound asks for the ratio of the same two gains, 25 and 62. Change them
    // together, or its merged line no longer matches this frame.
    record.m_uiLDRGain = 25;
    record.m_uiHDRGain = 62;
    f.bytes = record.Encode();
    const std::vector<uint8_t> pixels = synth.PackPixels(f.low.data(), f.high.data());
    // The record goes first and the pixels follow directly; Parse is given the joined buffer from
    // its start.
    f.bytes.insert(f.bytes.end(), pixels.begin(), pixels.end());
    f.meta.Parse(f.bytes.data(), unsigned(f.bytes.size()));
    f.ullPixels = synth.PlanePixels();
    return s_frames.emplace(name, std::move(f)).first->second;
}

// Kept out of line so that the loop is compiled as a function of its own, and __restrict tells the
// compiler that the output overlaps no input, which lets it vectorise. The XOR makes each output
// depend on all six inputs, so none of the reads can be dropped.
__attribute__((noinline)) void CombineSix(const uint16_t* const* apIn, uint16_t* __restrict pOut, uint64_t n)
{
    const uint16_t* __restrict a = apIn[0], * __restrict b = apIn[1], * __restrict c = apIn[2], * __restrict d = apIn[3], * __restrict e = apIn[4], * __restrict g = apIn[5];
    for (uint64_t i = 0; i < n; ++i)
        pOut[i] = uint16_t(a[i] ^ b[i] ^ c[i] ^ d[i] ^ e[i] ^ g[i]);
}

__attribute__((noinline)) void AddTwoSums(const uint16_t* __restrict pPacked, uint64_t n, uint32_t* __restrict pLow,
                                          uint32_t* __restrict pHigh)
{
    // Reads 2 * n words, which the caller must have. The sums keep growing from one iteration to
    // the next; being unsigned they wrap without harm, as nobody looks at their values.
    for (uint64_t i = 0; i < n; ++i) {
        pLow[i] += pPacked[2 * i];
        pHigh[i] += pPacked[2 * i + 1];
    }
}

// Times op against a memcpy of ullBytes, alternately.
void Run(benchmark::State& state, uint64_t ullBytes, const std::function<int()>& op)
{
    // Both buffers are written here, before the loop, so that the first timed copy does not pay
    // for mapping their pages.
    std::vector<uint8_t> from(ullBytes, 1), to(ullBytes);
    using Clock = std::chrono::steady_clock;
    double dblOp = 0, dblCopy = 0;
    // BM_MergeImage has set the threshold by now, and its two copy buffers of 6 bytes a pixel
    // exceed the 2 bytes a pixel watched for. Clearing any earlier would count them as the
    // operation's.
    s_ullBigAllocs = 0;  // from here on only the operation allocates
    for (auto _ : state) {
        // The copy follows each operation directly, so a change of clock speed or load during the
        // run affects both sums alike. t1 ends the one interval and starts the other.
        const auto t0 = Clock::now();
        const int iResult = op();
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), ullBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        // Only a negative result is a failure; zero and positive ones go on. The early return
        // leaves the counters below unset.
        if (iResult < 0) {
            state.SkipWithError("operation failed");
            return;
        }
        const double d = std::chrono::duration<double>(t1 - t0).count();
        dblOp += d;
        dblCopy += std::chrono::duration<double>(t2 - t1).count();
        // Reports the operation alone, without the copy. This takes effect only with
        // UseManualTime, which every registration of a caller must therefore set.
        state.SetIterationTime(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * ullBytes));
    // Both sums cover the same iterations, so the count cancels out: 2 ms of copying against 4 ms
    // of work gives 0.5.
    state.counters["vs_memcpy"] = dblCopy / dblOp;
}

void BM_LegacyMerge(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& f = Frame(name);
    // Declared before algo and so destroyed after it, which keeps the address passed to
    // SetMergeSettings valid for algo's whole life.
    CMergeSettings settings;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    settings.Initialize(type, nullptr);
    CMergeAlgoLegacy algo;
    algo.SetMetaData(f.meta);
    algo.SetMergeSettings(&settings);
    std::vector<uint16_t> merged(f.ullPixels);
    // Copies, so that the cached frame stays as it is for later benchmarks whatever the merge does
    // to its input.
    std::vector<uint16_t> low = f.low, high = f.high;
    Run(state, 2 * f.ullPixels, [&] { return algo.MergeFrames(low.data(), high.data(), merged.data(), f.ullPixels); });
}

void BM_ReferenceMerge(benchmark::State& state, const std::string& name, bool bLoaded)
{
    const SBenchFrame& f = Frame(name);
    CHWMergeReferenceFrames algo;
    unsigned w = 0, h = 0;
    f.meta.GetFrameDimensionsBinned(w, h);
    // The two branches differ in whether the reference frames are handed back through a record,
    // and they set slightly different gains, 22.8 and 22.81.
    if (bLoaded) {
        // loaded frames: every reference frame an array
        ref_frames_t rec{};
        // The arrays that the record receives belong to this function, which frees them with
        // delete[]. The record starts zeroed, so an entry left unset would be a null pointer,
        // which delete[] ignores.
        algo.CreateIdentityFrames(w, h, 0.125, -0.25, 22.8, 1.0, 3, 10, 0.125, 0.001, &rec);
        // Has to come before the deletes, as it reads the additive low array from the record.
        algo.SetAdditiveLowFromBuffer(rec.pAdditiveLowGain, w * h);
        delete[] rec.pAdditiveLowGain;
        delete[] rec.pAdditiveHighGain;
        delete[] rec.pMultiplicativeLowGain;
        delete[] rec.pMultiplicativeHighGain;
    } else {
        algo.CreateIdentityFrames(w, h, 22.81, 1.0, nullptr);
    }
    algo.SetMetaData(f.meta);
    std::vector<uint16_t> merged(f.ullPixels);
    std::vector<uint16_t> low = f.low, high = f.high;
    Run(state, 2 * f.ullPixels, [&] { return algo.MergeFrames(low.data(), high.data(), merged.data(), f.ullPixels); });
}

// MergeImage into caller planes with statistics of all three planes; also
// counts the plane-sized allocations per frame after the first one.
void BM_MergeImage(benchmark::State& state, const std::string& name, uint32_t uiAlgorithm)
{
    const SBenchFrame& f = Frame(name);
    CAlgo algo;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    algo.Initialize(type, nullptr);
    std::vector<uint16_t> low(f.ullPixels), high(f.ullPixels), merged(f.ullPixels);
    std::vector<uint8_t> meta(384);
    std::vector<double> hist(3 * 65535);
    // One block for three histograms of 65535 bins: low starts at 0, high at 65535 and merged at
    // 131070.
    unpacked_images_t images{};
    images.pMetaData = meta.data();
    images.uiMetaDataSize = 384;
    images.pLowImage = low.data();
    // Buffer sizes are in bytes, while ullPixels counts 16-bit pixels.
    images.uiLowBufferSize = 2 * f.ullPixels;
    images.pHighImage = high.data();
    images.uiHighBufferSize = 2 * f.ullPixels;
    images.pMergedImage = merged.data();
    images.uiMergedBufferSize = 2 * f.ullPixels;
    images.bMetaDataRequest = images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    // 0 is registered as the legacy merge and 1 as the reference merge.
    images.uiMergeAlgorithm = uiAlgorithm;
    unpacked_stats_t stats{};
    image_plane_stats_t* planes[] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
    for (int i = 0; i < 3; ++i) {
        planes[i]->bStatsRequest = true;
        planes[i]->pHistogram = hist.data() + i * 65535;
        planes[i]->uiHistogramSize = 65535;
    }
    std::vector<uint8_t> source = f.bytes;
    auto merge = [&] { return algo.MergeImage(source.data(), source.size(), &images, &stats); };
    merge();                            // first frame: the facade sets itself up
    // Set only after the first merge, so that what the setup allocates is not counted.
    s_ullWatchBytes = 2 * f.ullPixels;  // one plane
    Run(state, 6 * f.ullPixels, merge);
    // Turned off again so that later benchmarks do not add to the count.
    s_ullWatchBytes = ~uint64_t(0);
    // The count is spread over the timed frames: 30 large allocations in 10 iterations give 3 per
    // frame.
    state.counters["plane_allocs_per_frame"] = double(s_ullBigAllocs.load()) / double(state.iterations());
}

void BM_StackFrame(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& f = Frame(name);
    CAlgo algo;
    // The stacker holds on to no frame of its own here: it is given algo's address, so algo is
    // declared first and outlives it.
    CStacker stacker(&algo);
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    unsigned w = 0, h = 0;
    f.meta.GetFrameDimensionsBinned(w, h);
    stacker.Initialize(type, unsigned(f.bytes.size()), w, h);
    std::vector<uint8_t> source = f.bytes;
    // Each iteration adds the same frame to the same stack, which is never reset. The 4 bytes a
    // pixel are two 16-bit planes.
    Run(state, 4 * f.ullPixels, [&] { return stacker.StackNextFrame(source.data(), unsigned(source.size())); });
}

// What bounds MergeImage with statistics (HistogramBound.h): one increment
// per image pixel of each of the three planes, each plane's middle line
// counted over and over; the merged line is what this algorithm makes of the
// frame's middle lines.
void BM_MergeImageHistogramBound(benchmark::State& state, const std::string& name, uint32_t uiAlgorithm)
{
    const SBenchFrame& f = Frame(name);
    unsigned w = 0, h = 0, uiImagePixels = 0;
    f.meta.GetFrameDimensionsBinned(w, h);
    f.meta.GetImageSizePixelsBinned(uiImagePixels);
    // Index of the first pixel of the middle line: with w = 4000 and h = 100 it is 50 * 4000 =
    // 200000.
    const uint64_t ullMiddle = uint64_t(h / 2) * w;
    std::vector<uint16_t> merged(w);
    CMergeSettings settings;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    settings.Initialize(type, nullptr);
    CMergeAlgoLegacy legacy;
    legacy.SetMergeSettings(&settings);
    CHWMergeReferenceFrames reference;
    reference.CreateIdentityFrames(w, h, settings.GetGainRatio(25, 62), 1.0, nullptr);
    // The cast gives both branches the common base type, without which the conditional expression
    // would not compile. Any value but 1 selects the legacy merge.
    CCustomMergeAlgo& algo = uiAlgorithm == 1 ? static_cast<CCustomMergeAlgo&>(reference) : legacy;
    algo.SetMetaData(f.meta);
    std::vector<uint16_t> low(f.low.begin() + ullMiddle, f.low.begin() + ullMiddle + w);
    std::vector<uint16_t> high(f.high.begin() + ullMiddle, f.high.begin() + ullMiddle + w);
    // Merges a single line, once and outside the timing, just to get realistic merged values to
    // count.
    if (algo.MergeFrames(low.data(), high.data(), merged.data(), w) < 0) {
        state.SkipWithError("merge failed");
        return;
    }
    // One counter for each 16-bit value, so that no pixel can index past the end.
    std::vector<uint16_t> counts(65536);
    // Uses the same 6 bytes a pixel as BM_MergeImage, so that the two vs_memcpy figures can be
    // compared directly.
    Run(state, 6 * f.ullPixels, [&] {
        for (const std::vector<uint16_t>* pLine : {&low, &high, &merged})
            CountPixels(pLine->data(), w, uiImagePixels, counts.data());
        return 0;
    });
}

// What bounds the legacy merge: its table lookups alone, the frame's middle
// lines mapped over and over from the first-level cache, as many pixels as
// the merge maps.
void BM_LegacyMergeLookupBound(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& f = Frame(name);
    unsigned w = 0, h = 0;
    f.meta.GetFrameDimensionsBinned(w, h);
    CMergeSettings settings;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    settings.Initialize(type, nullptr);
    const CMergeMappingArray* pArray = settings.GenerateMergeMappingArrays(
        f.meta.m_uiSensorPixelBitDepth, f.meta.m_uiLDRGain, f.meta.m_uiHDRGain, f.meta.m_iSensorColdTemp / 10.0);
    if (!pArray) {
        state.SkipWithError("no mapping table");
        return;
    }
    const uint64_t ullMiddle = uint64_t(h / 2) * w;
    const std::vector<uint16_t> low(f.low.begin() + ullMiddle, f.low.begin() + ullMiddle + w);
    const std::vector<uint16_t> high(f.high.begin() + ullMiddle, f.high.begin() + ullMiddle + w);
    std::vector<uint16_t> merged(w);
    Run(state, 2 * f.ullPixels, [&] {
        for (uint64_t ullDone = 0; ullDone < f.ullPixels; ullDone += w)
            pArray->Map(low.data(), high.data(), merged.data(), std::min<uint64_t>(w, f.ullPixels - ullDone));
        benchmark::DoNotOptimize(merged.data());
        return 0;
    });
}

// What bounds a merge with loaded frames: reading the six planes it reads
// (low, high and the four reference frames) and writing the merged plane,
// with no arithmetic but combining them.
void BM_ReferenceMergeStreamBound(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& f = Frame(name);
    const uint64_t n = f.ullPixels;
    std::vector<uint16_t> low = f.low, high = f.high, merged(n);
    // Four separate arrays, so that the loop reads from six different places in memory.
    std::vector<std::vector<uint16_t>> references(4, std::vector<uint16_t>(n, 1));
    const uint16_t* apIn[6] = {low.data(),           high.data(),          references[0].data(),
                               references[1].data(), references[2].data(), references[3].data()};
    Run(state, 2 * n, [&] {
        CombineSix(apIn, merged.data(), n);
        return 0;
    });
}

// What bounds one stacked frame: reading the packed frame and adding two
// 32-bit sums per pixel, without unpacking or writing planes (two of the
// packed bytes per pixel stand in for each plane's value).
void BM_StackStreamBound(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& f = Frame(name);
    const uint64_t n = f.ullPixels;
    std::vector<uint32_t> lowSum(n), highSum(n);
    const std::vector<uint8_t> source = f.bytes;
    const uint16_t* pPacked = reinterpret_cast<const uint16_t*>(source.data());
    const uint64_t ullWords = source.size() / 2;
    Run(state, 4 * n, [&] {
        // The smaller limit keeps the reads inside the frame: with n = 1000 and 1500 words it is
        // 750, and the last word read is number 1499.
        AddTwoSums(pPacked, std::min(n, ullWords / 2), lowSum.data(), highSum.data());
        return 0;
    });
}

const bool s_bRegistered = [] {
    for (const char* name : {"GSense4040", "GSense6060"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("LegacyMerge/" + n).c_str(), BM_LegacyMerge, n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ReferenceMerge/identity/" + n).c_str(), BM_ReferenceMerge, n, false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ReferenceMerge/loaded/" + n).c_str(), BM_ReferenceMerge, n, true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MergeImage/stats/legacy/" + n).c_str(), BM_MergeImage, n, 0u)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MergeImage/stats/reference/" + n).c_str(), BM_MergeImage, n, 1u)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("StackFrame/" + n).c_str(), BM_StackFrame, n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HistogramBound/MergeImage/legacy/" + n).c_str(), BM_MergeImageHistogramBound, n,
                                     0u)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HistogramBound/MergeImage/reference/" + n).c_str(), BM_MergeImageHistogramBound,
                                     n, 1u)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LookupBound/LegacyMerge/" + n).c_str(), BM_LegacyMergeLookupBound, n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("StreamBound/ReferenceMerge/loaded/" + n).c_str(), BM_ReferenceMergeStreamBound,
                                     n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("StreamBound/StackFrame/" + n).c_str(), BM_StackStreamBound, n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
