// What does serving a file from the embedded user-interface table cost on top of decoding it?
//
// "table": EmbeddedUi::get per file (perfect-hash lookup, a decoder stepped 4 KiB in and out,
// a fresh buffer per request). "plain": one BrotliDecoderDecompress per file into a fresh
// buffer of the known size. Both serve the same page's assets: a few hundred KB of generated,
// minified-looking JavaScript, CSS and HTML, compressed at quality 11 like the real export.
// The ratio table / plain is printed at the end; the goal is below 1.05.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/embedded_ui.h"
#include "config/ui_table_builder.h"

namespace {

// Builds one page's worth of generated assets, times two ways of decoding them and compares the
// CPU time. PageAssets makes the texts, compresses them and puts the same streams into a table
// with a provider over it; page() keeps that one set for the whole process. BM_PlainDecode and
// BM_ServeFromTable both walk that set, so they differ only in how a stream becomes bytes.
// register_rounds queues them in alternating rounds, and RatioReporter collects the time of each
// round as the library reports it. main must register before it runs the benchmarks, and print the
// ratio after them.
struct Asset {
    std::string key;
    // The decoded text; its size is what both benchmarks expect back.
    std::string bytes;
    // The Brotli form of bytes, empty until the PageAssets constructor fills it.
    std::string stream;
};

// Looks like bundler output: short identifiers, keywords, punctuation, string literals and
// numbers, drawn from a fixed seed so every run measures the same bytes.
std::string minified_text(std::size_t size, std::uint32_t seed, bool css) {
    static const std::vector<std::string> js_words = {
        "function",  "return",   "const",     "let",
        "var",       "if",       "else",      "for",
        "while",     "new",      "this",      "null",
        "void 0",    "typeof",   "=>",        "===",
        "!==",       "&&",       "||",        "?",
        ":",         "(",        ")",         "{",
        "}",         "[",        "]",         ";",
        ",",         ".",        "=",         "+",
        "Object",    "Promise",  "then",      "async",
        "await",     "props",    "state",     "children",
        "className", "useState", "useEffect", "createElement",
        "default",   "exports"};
    static const std::vector<std::string> css_words = {"display:flex",
                                                       "align-items:center",
                                                       "justify-content:space-between",
                                                       "margin:0",
                                                       "padding:",
                                                       "px",
                                                       "rem",
                                                       "color:var(--",
                                                       ")",
                                                       "background:",
                                                       "border-radius:",
                                                       ";",
                                                       "{",
                                                       "}",
                                                       ".",
                                                       "-",
                                                       "hover",
                                                       ":not(",
                                                       "@media (min-width:",
                                                       "grid-template-columns:",
                                                       "transition:opacity .2s",
                                                       "font-weight:600",
                                                       "#",
                                                       "rgba(",
                                                       ",",
                                                       "0.5"};
    const auto& words = css ? css_words : js_words;
    // The raw generator output is taken modulo a range instead of through a standard distribution:
    // the standard fixes the sequence of mt19937 but leaves the algorithms of distributions to
    // each library.
    std::mt19937 random(seed);
    std::string text;
    // The loop can pass size by less than one token. The longest is a 29-character CSS word, so 64
    // spare bytes keep the text from being reallocated.
    text.reserve(size + 64);
    while (text.size() < size) {
        const std::uint32_t pick = random() % 10;
        // Of the ten values, 0 to 5 add a listed word, 6 and 7 a short name, 8 a number from 0 to
        // 4095 and 9 a quoted string.
        if (pick < 6) {
            text += words[random() % words.size()];
        } else if (pick < 8) {
            // A minifier's short names: a, b, ..., aa, ab, ...
            text += static_cast<char>('a' + random() % 26);
            // About one name in three gets a second letter.
            if (random() % 3 == 0) {
                text += static_cast<char>('a' + random() % 26);
            }
        } else if (pick < 9) {
            text += std::to_string(random() % 4096);
        } else {
            text += '"';
            // n is drawn once, before the loop, and gives 3 to 14 letters between the quotes.
            for (std::uint32_t i = 0, n = 3 + random() % 12; i < n; ++i) {
                text += static_cast<char>('a' + random() % 26);
            }
            text += '"';
        }
    }
    // Cuts the last token where it passes size, so the length is exact even if a word or string
    // ends in the middle.
    text.resize(size);
    return text;
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    // Goes in as the room in out and comes back as the number of bytes written; the resize below
    // then drops the unused tail.
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        throw std::runtime_error("compression failed");
    }
    out.resize(size);
    return out;
}

// One page's worth of assets: the document, its scripts and style sheets.
struct PageAssets {
    std::vector<Asset> assets;
    std::shared_ptr<config::BuiltUiTable> table;
    // Declared after table and so destroyed before it, while the table it was made from still
    // exists.
    std::unique_ptr<config::EmbeddedUi> provider;

    PageAssets() {
        struct Shape {
            const char* key;
            std::size_t size;
            bool css;
        };
        // The sizes add up to 494 KiB, or 505,856 decoded bytes for each pass over the page.
        const Shape shapes[] = {
            {"/index.html", 12 * 1024, false},
            {"/_next/static/chunks/webpack-3f1c2a.js", 8 * 1024, false},
            {"/_next/static/chunks/framework-9a04d1.js", 140 * 1024, false},
            {"/_next/static/chunks/main-app-51be07.js", 120 * 1024, false},
            {"/_next/static/chunks/app/page-0c77e2.js", 90 * 1024, false},
            {"/_next/static/chunks/2315-b8e6a0.js", 60 * 1024, false},
            {"/_next/static/chunks/app-4e91d7.css", 48 * 1024, true},
            {"/_next/static/chunks/vendor-17aa3c.css", 16 * 1024, true},
        };
        std::vector<config::UiTableFile> files;
        std::uint32_t seed = 1;
        for (const Shape& shape : shapes) {
            // Each asset gets its own seed, 1 to 8 in the order of the list, so changing that
            // order changes the texts.
            Asset asset{shape.key, minified_text(shape.size, seed++, shape.css), {}};
            asset.stream = compress(asset.bytes);
            // Copies the key and stream for the table; this has to come before asset is moved away
            // on the next line.
            files.push_back({asset.key, asset.stream, asset.bytes.size()});
            assets.push_back(std::move(asset));
        }
        // Other files of an export share the table, as in the program.
        for (int i = 0; i < 1000; ++i) {
            // The 6 is the decoded length of "<svg/>". These entries enlarge the table to 1008
            // files but stay out of assets, so neither benchmark requests them or counts their
            // bytes.
            files.push_back(
                {"/brand/mcp/mark-" + std::to_string(i) + ".svg", compress("<svg/>"), 6});
        }
        auto built = config::BuiltUiTable::build(std::move(files));
        if (!built) {
            throw std::runtime_error(built.error());
        }
        table = std::make_shared<config::BuiltUiTable>(std::move(*built));
        provider = std::make_unique<config::EmbeddedUi>(table->table());
    }

    // The bytes one benchmark iteration produces, since an iteration decodes the whole page once.
    std::size_t decoded_bytes() const {
        std::size_t total = 0;
        for (const Asset& asset : assets) {
            total += asset.bytes.size();
        }
        return total;
    }
};

const PageAssets& page() {
    // Built on the first call only. main makes that call before the benchmarks run, which keeps
    // generating and compressing out of the measured rounds.
    static const PageAssets assets;
    return assets;
}

void BM_ServeFromTable(benchmark::State& state) {
    const PageAssets& assets = page();
    // One iteration serves all the assets, so a reported time is for the page and not for a file.
    // Each buffer is also freed inside the timed loop, on this side as in BM_PlainDecode.
    for (auto _ : state) {
        for (const Asset& asset : assets.assets) {
            auto bytes = assets.provider->get(asset.key);
            if (!bytes || bytes->size() != asset.bytes.size()) {
                // Marks the run as failed, which makes RatioReporter leave it out of the medians.
                state.SkipWithError("the table served wrong bytes");
                return;
            }
            benchmark::DoNotOptimize(bytes->data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * assets.decoded_bytes()));
}

void BM_PlainDecode(benchmark::State& state) {
    const PageAssets& assets = page();
    for (auto _ : state) {
        for (const Asset& asset : assets.assets) {
            // Set anew for each file because the decoder overwrites it: capacity going in, decoded
            // length coming out.
            std::size_t size = asset.bytes.size();
            // Left uninitialized on purpose: zeroing the buffer first would add work to the plain
            // side that is not decoding.
            auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            if (BrotliDecoderDecompress(asset.stream.size(),
                                        reinterpret_cast<const std::uint8_t*>(asset.stream.data()),
                                        &size, buffer.get()) != BROTLI_DECODER_RESULT_SUCCESS) {
                state.SkipWithError("plain decoding failed");
                return;
            }
            benchmark::DoNotOptimize(buffer.get());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * assets.decoded_bytes()));
}

// Each side runs in short rounds that alternate, plain then table, so that drift in the
// machine's speed during the run (other work, frequency changes) falls on both sides alike; the
// medians of the rounds are compared.
constexpr int kRounds = 12;
// The least time a round is measured for; the library picks the number of iterations to reach it.
constexpr double kRoundSeconds = 0.1;

void register_rounds() {
    for (int round = 1; round <= kRounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        // The part of the name before the slash is the key RatioReporter groups by, so "plain" and
        // "table" must match the names print_ratio looks up.
        benchmark::RegisterBenchmark(("plain" + suffix).c_str(), BM_PlainDecode)
            ->MinTime(kRoundSeconds)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("table" + suffix).c_str(), BM_ServeFromTable)
            ->MinTime(kRoundSeconds)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With 12
// rounds it averages the sorted values at indexes 5 and 6.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Hands everything to the display reporter that the command line chose and keeps every round's
// CPU time per side ("plain", "table").
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    // The display reporter is used through a plain pointer and must stay alive until the
    // benchmarks have run.
    explicit RatioReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean; only real,
            // successful runs count here.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string& name = run.run_name.function_name;
                // "plain/round:3" is stored under "plain". The time is per iteration in the
                // benchmark's unit, microseconds on both sides, so the units cancel in the ratio.
                times_[name.substr(0, name.find('/'))].push_back(run.GetAdjustedCPUTime());
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    void print_ratio() const {
        const auto table = times_.find("table");
        const auto plain = times_.find("plain");
        // A command-line filter or failed runs can leave one side without times; then there is no
        // ratio to print and median never sees an empty list.
        if (table == times_.end() || plain == times_.end()) {
            return;
        }
        // Medians of 1032 and 1000 microseconds give 1.032, printed as +3.2%.
        const double ratio = median(table->second) / median(plain->second);
        std::printf(
            "\nembedded table / plain decode (median CPU time of %zu rounds): %.3f (%+.1f%%; "
            "goal below +5%%)\n",
            table->second.size(), ratio, (ratio - 1) * 100);
    }

private:
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    register_rounds();
    // Takes the library's own flags out of argv; whatever is left is reported as unrecognized and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const PageAssets& assets = page();
    std::printf("page assets: %zu files, %zu bytes decoded\n", assets.assets.size(),
                assets.decoded_bytes());
    // Created after Initialize, because the output format comes from the flags parsed there.
    RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
