/*
 * Searches for a hash seed and displacement pairs that give each key a slot of its own. Input that
 * cannot work is refused first, then seeds are tried in turn. Each attempt hashes the keys, groups
 * them into buckets and places one whole bucket at a time, recording which slots are taken. The
 * first attempt that places every bucket supplies the result.
 */
#include "config/ui_table_hash.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

namespace config {
namespace {

// Average keys per bucket: larger buckets mean fewer displacement pairs but a longer search.
constexpr std::size_t kKeysPerBucket = 4;
constexpr std::uint64_t kSeedsToTry = 1000;
// Marks a free slot or a key without one; key indices stay below it because of the size check in
// build_ui_perfect_hash.
constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

// Sorts a copy so that equal keys become neighbours; the caller's order, which slot_of_key
// follows, is untouched.
std::optional<std::string> first_duplicate(std::span<const std::string_view> keys) {
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::ranges::sort(sorted);
    const auto twice = std::ranges::adjacent_find(sorted);
    if (twice == sorted.end()) {
        return std::nullopt;
    }
    return std::string(*twice);
}

// One attempt with a fixed seed; nothing when some bucket finds no displacement pair.
std::optional<UiPerfectHash> try_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
    const std::size_t count = keys.size();
    // Rounds up, so 9 keys get 3 buckets and a single key still gets one.
    const std::size_t bucket_count = (count + kKeysPerBucket - 1) / kKeysPerBucket;

    std::vector<UiKeyHash> hashes;
    hashes.reserve(count);
    for (const std::string_view key : keys) {
        hashes.push_back(hash_ui_key(key, seed));
    }

    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t key = 0; key < count; ++key) {
        buckets[hashes[key].g % bucket_count].push_back(key);
    }
    // The fullest buckets first, while most slots are still free.
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability keeps equally full buckets in index order, so the same keys in the same order give
    // the same table.
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    UiPerfectHash result;
    result.seed = seed;
    result.displacements.resize(bucket_count);
    result.slot_of_key.assign(count, kNoKey);

    std::vector<std::uint32_t> owner(count, kNoKey);
    // Slots claimed by the pair under trial carry the trial's number, so a failed trial needs
    // no clean-up.
    std::vector<std::uint64_t> claimed_in_trial(count, 0);
    // Raised before each use, so the first trial is 1 and the initial zeros in claimed_in_trial
    // never match.
    std::uint64_t trial = 0;
    const auto n = static_cast<std::uint32_t>(count);

    for (const std::size_t bucket : order) {
        const std::vector<std::uint32_t>& members = buckets[bucket];
        if (members.empty()) {
            continue;
        }
        bool placed = false;
        // Tries up to count * count pairs, 25 for 5 keys, before giving up on the bucket.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++trial;
                const UiTableDisplacement pair{d1, d2};
                bool fits = true;
                // With a one-pair span g % 1 is 0, so lookup's own slot function tests this pair
                // whatever the key's bucket.
                for (const std::uint32_t key : members) {
                    const std::uint32_t slot =
                        ui_table_slot(hashes[key], std::span(&pair, 1), count);
                    // The first test finds a slot held by an earlier bucket, the second a clash
                    // between two keys of this bucket.
                    if (owner[slot] != kNoKey || claimed_in_trial[slot] == trial) {
                        fits = false;
                        break;
                    }
                    claimed_in_trial[slot] = trial;
                }
                if (!fits) {
                    continue;
                }
                result.displacements[bucket] = pair;
                for (const std::uint32_t key : members) {
                    const std::uint32_t slot =
                        ui_table_slot(hashes[key], std::span(&pair, 1), count);
                    owner[slot] = key;
                    result.slot_of_key[key] = slot;
                }
                placed = true;
            }
        }
        // Earlier buckets are not rearranged; the whole attempt is dropped and the next seed
        // regroups the keys.
        if (!placed) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace

base::Result<UiPerfectHash> build_ui_perfect_hash(std::span<const std::string_view> keys) {
    if (keys.size() >= kNoKey) {
        return base::fail("the table cannot hold " + std::to_string(keys.size()) + " files");
    }
    // Equal keys hash alike under any seed and would share a slot, so the search could never
    // succeed.
    if (const auto duplicate = first_duplicate(keys)) {
        return base::fail("the key \"" + *duplicate + "\" appears more than once");
    }
    // The empty displacements make UiTable::find return null before it takes a remainder by zero.
    if (keys.empty()) {
        return UiPerfectHash{};
    }
    for (std::uint64_t seed = 0; seed < kSeedsToTry; ++seed) {
        if (auto found = try_seed(keys, seed)) {
            return std::move(*found);
        }
    }
    return base::fail("no perfect hash was found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace config
