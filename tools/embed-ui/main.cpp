// kestrova_embed_ui: turns a web export folder into the generated sources of the program's
// embedded user-interface table.
//
//   kestrova_embed_ui --input <export folder> --output <folder> [--quality 0..11] [--jobs N]

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress.h"
#include "config/ui_table_builder.h"
#include "export_files.h"
#include "generated_sources.h"

namespace {

struct Options {
    std::filesystem::path input;
    std::filesystem::path output;
    embed_ui::CompressSettings compress;
};

// Accepts only text that is an int from end to end: "8" gives 8, while "8x", "+8", an empty string
// and a number beyond the range of int give nullopt.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

base::Result<Options> parse_options(int argc, char** argv) {
    Options options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Options come in pairs, and this check runs before the name is looked at, so a lone
        // "--help" is reported as needing a value.
        if (i + 1 >= args.size()) {
            return base::fail("the option " + std::string(name) + " needs a value");
        }
        const std::string_view value = args[++i];
        if (name == "--input") {
            options.input = value;
        } else if (name == "--output") {
            options.output = value;
        } else if (name == "--quality") {
            const auto quality = parse_int(value);
            if (!quality || *quality < 0 || *quality > 11) {
                return base::fail("the quality must be a whole number from 0 to 11");
            }
            options.compress.quality = *quality;
        } else if (name == "--jobs") {
            const auto jobs = parse_int(value);
            if (!jobs || *jobs < 0) {
                return base::fail("the number of jobs must be a whole number, 0 for one per core");
            }
            // Negatives are refused above, so the cast keeps the number; 0 passes through and
            // compress_files replaces it with the core count.
            options.compress.jobs = static_cast<unsigned>(*jobs);
        } else {
            return base::fail("unknown option " + std::string(name));
        }
    }
    // Checked after the loop so that the options may come in any order; a call without arguments
    // ends up here too.
    if (options.input.empty() || options.output.empty()) {
        return base::fail(
            "usage: kestrova_embed_ui --input <export folder> --output <folder> "
            "[--quality 0..11] [--jobs N]");
    }
    return options;
}

// Each stage takes the result of the one before, and the first failure returns its message.
// write_generated_sources, the one step given the output folder, runs only when listing,
// compressing and building have all succeeded.
base::Status run(const Options& options) {
    auto files = embed_ui::list_export_files(options.input);
    if (!files) {
        return base::fail(std::move(files.error()));
    }
    auto compressed = embed_ui::compress_files(*files, options.compress);
    if (!compressed) {
        return base::fail(std::move(compressed.error()));
    }
    auto table = config::BuiltUiTable::build(std::move(*compressed));
    if (!table) {
        return base::fail(std::move(table.error()));
    }
    return embed_ui::write_generated_sources(*table, options.output);
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    // Parse errors and run errors end up in one Status, so both are printed and give exit code 1
    // in the same way.
    base::Status done = options ? run(*options) : base::fail(std::move(options.error()));
    if (!done) {
        std::fprintf(stderr, "kestrova_embed_ui: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
