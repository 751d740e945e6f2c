// The -lh5- packer.
//
// Three parses, chosen by the level. Levels 1-6 search hash chains as they parse: the positions of
// equal three-byte hashes from the nearest back, a bounded number of steps; a greedy parse (1, 2) takes
// the longest match found at each position, a lazy parse (3-6) first looks one position further.
// Levels 7-9 find matches with binary trees, which give for every position the nearest match of each
// length in the whole window; a shortest-path parse gathers the candidates of every position of a
// segment once and picks literals and matches by their cost in bits under the segment's own Huffman
// codes, re-run with the codes that the previous parse gave. The input is cut into segments of
// 32 KiB; each becomes one block with its three codes (code lengths limited to 16).
#include "unpack/LhaPacker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>

#include "base/ByteOrder.h"

namespace {

constexpr int kWindowSize = 8192;
constexpr int kMaxOffset = kWindowSize - 1;  // the furthest match source; 8192 back is legal but unusual
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kCharCount = 510;  // 256 literals and 254 match lengths
constexpr int kDistanceCount = 14;
constexpr int kCodeLengthCount = 19;
constexpr int kMaxCodeLength = 16;
constexpr std::size_t kSegmentSize = 1 << 15;  // input bytes per block
constexpr int kHashBits = 15;
constexpr int kMaxDepth = 256;   // a bound on one search's walk down a tree, for data that makes them deep
constexpr int kFarThree = 4096;  // greedy and lazy parses: three-byte matches this far back are not taken

// ---- Levels ----

enum class Parse { Greedy, Lazy, Cost };  // the first two over hash chains, the last over binary trees

struct LevelSettings {
    Parse Parsing;
    int ChainSteps;  // hash chains: positions tried per search
    int NiceMatch;   // hash chains: a match this long ends the search; cost parse: it is taken whole
    int LazyLimit;   // lazy parse: a match this long is taken without looking one position further
    int Passes;      // cost parse: how often it is run, each time with the codes of the one before
};

// Measured on song frames, text, random bytes and two-letter data (docs/unpack.md): each level is
// slower than the one before on most data and smaller on most. Level 9 is the packer as it was before
// it had levels, byte for byte.
constexpr LevelSettings kLevels[] = {
    {Parse::Greedy, 4, 32, 0, 0},     // 1
    {Parse::Greedy, 16, 64, 0, 0},    // 2
    {Parse::Lazy, 32, 256, 64, 0},    // 3
    {Parse::Lazy, 64, 256, 128, 0},   // 4
    {Parse::Lazy, 128, 256, 256, 0},  // 5
    {Parse::Lazy, 256, 256, 256, 0},  // 6
    {Parse::Cost, 0, 128, 0, 1},      // 7
    {Parse::Cost, 0, 128, 0, 2},      // 8
    {Parse::Cost, 0, 128, 0, 3},      // 9
};
static_assert(std::size(kLevels) == kMaxPackLevel - kMinPackLevel + 1);

// ---- Bits, most significant first ----

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : Out(out) {}
    void Put(int bits, std::uint32_t value) {
        Accumulator = (Accumulator << bits) | (value & ((1u << bits) - 1));
        Count += bits;
        while (Count >= 8) {
            Count -= 8;
            Out.push_back(static_cast<std::uint8_t>(Accumulator >> Count));
        }
    }
    void Flush() {
        if (Count > 0) {
            Put(8 - Count, 0);
        }
    }

private:
    std::vector<std::uint8_t>& Out;
    std::uint64_t Accumulator = 0;
    int Count = 0;
};

// ---- Huffman codes ----

// Code lengths (at most `limit`) for the symbols of nonzero frequency. Returns how many symbols are used;
// with fewer than two no lengths are set (the stream then names the one symbol instead).
int BuildLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, std::uint8_t{0});
    std::vector<int> used;
    for (int s = 0; s < n; ++s) {
        if (freq[s] != 0) {
            used.push_back(s);
        }
    }
    const int count = static_cast<int>(used.size());
    if (count < 2) {
        return count;
    }
    // Plain Huffman tree; nodes 0..count-1 are leaves.
    std::vector<std::uint64_t> weight(2 * static_cast<std::size_t>(count));
    std::vector<int> parent(2 * static_cast<std::size_t>(count), -1);
    using Item = std::pair<std::uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (int i = 0; i < count; ++i) {
        weight[static_cast<std::size_t>(i)] = freq[used[static_cast<std::size_t>(i)]];
        queue.emplace(weight[static_cast<std::size_t>(i)], i);
    }
    int next = count;
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        weight[static_cast<std::size_t>(next)] = a.first + b.first;
        parent[static_cast<std::size_t>(a.second)] = next;
        parent[static_cast<std::size_t>(b.second)] = next;
        queue.emplace(a.first + b.first, next);
        ++next;
    }
    std::array<int, 64> lengthCount{};
    for (int i = 0; i < count; ++i) {
        int depth = 0;
        for (int node = i; parent[static_cast<std::size_t>(node)] >= 0; node = parent[static_cast<std::size_t>(node)]) {
            ++depth;
        }
        ++lengthCount[static_cast<std::size_t>(std::min(depth, limit))];
    }
    // Folding the deep leaves to the limit over-fills the code; move leaves down until it is exact.
    std::uint32_t kraft = 0;
    for (int len = 1; len <= limit; ++len) {
        kraft += static_cast<std::uint32_t>(lengthCount[static_cast<std::size_t>(len)]) << (limit - len);
    }
    while (kraft > (1u << limit)) {
        --lengthCount[static_cast<std::size_t>(limit)];
        for (int len = limit - 1; len > 0; --len) {
            if (lengthCount[static_cast<std::size_t>(len)] != 0) {
                --lengthCount[static_cast<std::size_t>(len)];
                lengthCount[static_cast<std::size_t>(len) + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The most frequent symbols get the shortest codes.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freq[a] > freq[b]; });
    std::size_t at = 0;
    for (int len = 1; len <= limit; ++len) {
        for (int k = 0; k < lengthCount[static_cast<std::size_t>(len)]; ++k) {
            lengths[used[at++]] = static_cast<std::uint8_t>(len);
        }
    }
    return count;
}

// Canonical codes in the order the decoder's tables assume: shorter codes first, then by symbol.
void AssignCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    std::array<std::uint32_t, 18> start{};
    std::array<std::uint32_t, 17> count{};
    for (int s = 0; s < n; ++s) {
        ++count[lengths[s]];
    }
    for (int len = 1; len <= 16; ++len) {
        start[static_cast<std::size_t>(len) + 1] =
            start[static_cast<std::size_t>(len)] + (count[static_cast<std::size_t>(len)] << (16 - len));
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len != 0) {
            codes[s] = static_cast<std::uint16_t>(start[static_cast<std::size_t>(len)] >> (16 - len));
            start[static_cast<std::size_t>(len)] += 1u << (16 - len);
        }
    }
}

int DistanceSymbol(int distance) {
    return std::bit_width(static_cast<unsigned>(distance));
}

// ---- Match finding ----

// Little-endian order, so that the lowest differing byte is the first one.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

// Bytes that agree from the start, up to `limit`; eight at a time while eight are left. The source
// lies before `here`, and `here` + `limit` is inside the data, so every read is too.
int MatchLength(const std::uint8_t* there, const std::uint8_t* here, int limit) {
    int len = 0;
    while (len + 8 <= limit) {
        const std::uint64_t diff = Load64(there + len) ^ Load64(here + len);
        if (diff != 0) {
            return len + std::countr_zero(diff) / 8;
        }
        len += 8;
    }
    while (len < limit && there[len] == here[len]) {
        ++len;
    }
    return len;
}

std::uint32_t Hash3(std::span<const std::uint8_t> data, std::size_t pos) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(data[pos]) << 16 | static_cast<std::uint32_t>(data[pos + 1]) << 8 | data[pos + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

struct Candidate {
    std::uint16_t Length;
    std::uint16_t Distance;  // as coded: the offset minus one
};

// Binary trees of the window's positions, one per hash of three bytes, each ordered by the bytes that
// follow its positions (the newest position at the root). Inserting a position walks from the root
// towards where it belongs; the positions passed on that walk include, for every match length, the
// nearest one that matches at least that long, so every candidate a full search of the window would
// find is found, at a cost that grows with the tree's depth rather than with the number of equal
// prefixes (which is what makes hash chains slow on data of few symbols).
class TreeFinder {
public:
    explicit TreeFinder(std::span<const std::uint8_t> data)
        : Data(data), Head(std::size_t{1} << kHashBits, -1), Smaller(kWindowSize, -1), Larger(kWindowSize, -1) {}

    // Adds position `pos` to the trees and appends its candidates (longer and longer) to `out`,
    // matches no longer than `limit`.
    void Find(std::size_t pos, int limit, std::vector<Candidate>& out) {
        if (pos + kMinMatch > Data.size()) {
            return;
        }
        // The trees order positions by up to kMaxMatch bytes whatever `limit` is, so that a later
        // search with a larger limit still finds them in order.
        const int treeLimit = static_cast<int>(std::min<std::size_t>(kMaxMatch, Data.size() - pos));
        const std::uint32_t hash = Hash3(Data, pos);
        std::int32_t candidate = Head[hash];
        Head[hash] = static_cast<std::int32_t>(pos);
        const std::uint8_t* here = Data.data() + pos;
        // The ends of the two subtrees of the new root still to be filled in, and how many bytes every
        // position in each is known to share with `here`.
        std::int32_t* smallerEnd = &Smaller[pos & (kWindowSize - 1)];
        std::int32_t* largerEnd = &Larger[pos & (kWindowSize - 1)];
        int smallerShared = 0;
        int largerShared = 0;
        int best = kMinMatch - 1;
        for (int depth = 0;; ++depth) {
            if (candidate < 0 || pos - static_cast<std::size_t>(candidate) > kMaxOffset || depth == kMaxDepth) {
                *smallerEnd = -1;
                *largerEnd = -1;
                return;
            }
            const auto from = static_cast<std::size_t>(candidate);
            const std::size_t slot = from & (kWindowSize - 1);
            const std::uint8_t* there = Data.data() + from;
            const int shared = std::min(smallerShared, largerShared);
            const int len = shared + MatchLength(there + shared, here + shared, treeLimit - shared);
            if (len > best && best < limit) {
                best = len;
                out.push_back(
                    {static_cast<std::uint16_t>(std::min(len, limit)), static_cast<std::uint16_t>(pos - from - 1)});
            }
            if (len == treeLimit) {
                // The same bytes as far as the trees look: the new position takes the old one's place.
                *smallerEnd = Smaller[slot];
                *largerEnd = Larger[slot];
                return;
            }
            if (there[len] < here[len]) {
                *smallerEnd = candidate;
                smallerEnd = &Larger[slot];
                smallerShared = len;
                candidate = Larger[slot];
            } else {
                *largerEnd = candidate;
                largerEnd = &Smaller[slot];
                largerShared = len;
                candidate = Smaller[slot];
            }
        }
    }

private:
    std::span<const std::uint8_t> Data;
    std::vector<std::int32_t> Head;
    std::vector<std::int32_t> Smaller;  // per window slot: the subtree of positions ordered before it
    std::vector<std::int32_t> Larger;
};

// Hash chains: the newest position of each three-byte hash, and for each window slot the position
// before it with the same hash. A search walks from the newest position back, at most `steps` of
// them and no further than the window reaches. A step costs little, but on data of few distinct
// bytes the chains are as long as the window, so the bound on the steps is what keeps it fast.
class ChainFinder {
public:
    explicit ChainFinder(std::span<const std::uint8_t> data)
        : Data(data), Head(std::size_t{1} << kHashBits, -1), Prev(kWindowSize, -1) {}

    void Insert(std::size_t pos) {
        if (pos + kMinMatch > Data.size()) {
            return;
        }
        const std::uint32_t hash = Hash3(Data, pos);
        Prev[pos & (kWindowSize - 1)] = Head[hash];
        Head[hash] = static_cast<std::int32_t>(pos);
    }

    // Calls `take(length, distance)` for the matches at `pos` (not yet inserted) that are longer than
    // every nearer one, so longer and longer, none longer than `limit`; stops at `nice` bytes.
    template <typename Take>
    void Search(std::size_t pos, int limit, int steps, int nice, Take take) const {
        if (pos + kMinMatch > Data.size() || limit < kMinMatch) {
            return;
        }
        const std::uint8_t* here = Data.data() + pos;
        int best = kMinMatch - 1;
        std::int32_t candidate = Head[Hash3(Data, pos)];
        for (int step = 0; step < steps && candidate >= 0; ++step) {
            const auto from = static_cast<std::size_t>(candidate);
            if (pos - from > kMaxOffset) {
                break;
            }
            const std::uint8_t* there = Data.data() + from;
            // Only a match that agrees at the byte past the best so far can beat it (best < limit).
            if (there[best] == here[best]) {
                const int len = MatchLength(there, here, limit);
                if (len > best) {
                    best = len;
                    take(len, static_cast<std::uint16_t>(pos - from - 1));
                    if (len >= nice || len >= limit) {
                        break;
                    }
                }
            }
            // The slot still holds `from`'s link: the position that reuses it lies past `pos`.
            candidate = Prev[from & (kWindowSize - 1)];
        }
    }

private:
    std::span<const std::uint8_t> Data;
    std::vector<std::int32_t> Head;
    std::vector<std::int32_t> Prev;
};

// ---- Parsing and block writing ----

struct Symbol {
    std::uint16_t Code;      // 0..255 literal, 256.. match of length Code - 253
    std::uint16_t Distance;  // for matches
};

struct Statistics {
    std::array<std::uint32_t, kCharCount> Char{};
    std::array<std::uint32_t, kDistanceCount> Distance{};
};

Statistics Count(const std::vector<Symbol>& symbols) {
    Statistics stats;
    for (const Symbol& s : symbols) {
        ++stats.Char[s.Code];
        if (s.Code >= 256) {
            ++stats.Distance[static_cast<std::size_t>(DistanceSymbol(s.Distance))];
        }
    }
    return stats;
}

// Bit costs of each symbol under the codes the statistics give; unused symbols are priced as rare ones.
struct Costs {
    std::array<std::uint32_t, kCharCount> Char{};
    std::array<std::uint32_t, kDistanceCount> Distance{};
};

template <std::size_t N>
void PriceCode(const std::array<std::uint32_t, N>& freq, std::array<std::uint32_t, N>& cost) {
    std::array<std::uint8_t, N> lengths{};
    const int used = BuildLengths(freq.data(), static_cast<int>(N), kMaxCodeLength, lengths.data());
    std::uint8_t longest = 0;
    for (std::uint8_t len : lengths) {
        longest = std::max(longest, len);
    }
    for (std::size_t s = 0; s < N; ++s) {
        if (used < 2) {
            cost[s] = freq[s] != 0 ? 0 : 8;
        } else {
            cost[s] = lengths[s] != 0 ? lengths[s] : static_cast<std::uint32_t>(std::min(longest + 2, 16));
        }
    }
}

Costs Price(const Statistics& stats) {
    Costs costs;
    PriceCode(stats.Char, costs.Char);
    PriceCode(stats.Distance, costs.Distance);
    // The extra bits of a distance are part of its price.
    for (int p = 2; p < kDistanceCount; ++p) {
        costs.Distance[static_cast<std::size_t>(p)] += static_cast<std::uint32_t>(p - 1);
    }
    return costs;
}

// A first, cost-blind parse: the longest match at each position unless the next one is longer.
std::vector<Symbol> GreedyParse(std::span<const std::uint8_t> segment, const std::vector<std::uint32_t>& first,
                                const std::vector<Candidate>& candidates) {
    std::vector<Symbol> symbols;
    const std::size_t n = segment.size();
    auto longest = [&](std::size_t i) -> const Candidate* {
        return first[i] == first[i + 1] ? nullptr : &candidates[first[i + 1] - 1];
    };
    std::size_t i = 0;
    while (i < n) {
        const Candidate* here = longest(i);
        if (here != nullptr && !(i + 1 < n && longest(i + 1) != nullptr && longest(i + 1)->Length > here->Length)) {
            symbols.push_back({static_cast<std::uint16_t>(here->Length + 253), here->Distance});
            i += here->Length;
        } else {
            symbols.push_back({segment[i], 0});
            ++i;
        }
    }
    return symbols;
}

std::vector<Symbol> CostParse(std::span<const std::uint8_t> segment, const std::vector<std::uint32_t>& first,
                              const std::vector<Candidate>& candidates, const Costs& costs, int niceMatch) {
    const std::size_t n = segment.size();
    constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> cost(n + 1, kUnreached);
    std::vector<Symbol> choice(n + 1);
    cost[0] = 0;
    std::size_t skipFrom = 0;
    std::size_t skipTo = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A match of `niceMatch` bytes or more is taken as it stands: apart from the next position (so
        // that a literal followed by a nearer match stays possible, as where a run of repeats begins),
        // no path starts inside it. On long runs every position has a match of the full length, and
        // trying all of them gains next to nothing for most of the time the parse takes. The match's
        // end is reached from here, so every position from there on is reached too.
        if (i >= skipFrom && i < skipTo) {
            continue;
        }
        if (i >= skipTo && first[i] != first[i + 1] && candidates[first[i + 1] - 1].Length >= niceMatch) {
            skipFrom = i + 2;
            skipTo = i + candidates[first[i + 1] - 1].Length;
        }
        const std::uint32_t base = cost[i];
        const std::uint32_t literal = base + costs.Char[segment[i]];
        if (literal < cost[i + 1]) {
            cost[i + 1] = literal;
            choice[i + 1] = {segment[i], 0};
        }
        int shorter = kMinMatch;
        for (std::uint32_t c = first[i]; c < first[i + 1]; ++c) {
            const Candidate& m = candidates[c];
            const std::uint32_t distanceCost = costs.Distance[static_cast<std::size_t>(DistanceSymbol(m.Distance))];
            // Past 32 only the candidate's own length is tried: long matches are rarely worth cutting.
            for (int len = shorter; len <= m.Length; ++len) {
                if (len > 32 && len != m.Length) {
                    len = m.Length;
                }
                const std::uint32_t total = base + costs.Char[static_cast<std::size_t>(len) + 253] + distanceCost;
                if (total < cost[i + static_cast<std::size_t>(len)]) {
                    cost[i + static_cast<std::size_t>(len)] = total;
                    choice[i + static_cast<std::size_t>(len)] = {static_cast<std::uint16_t>(len + 253), m.Distance};
                }
            }
            shorter = m.Length + 1;
        }
    }
    std::vector<Symbol> symbols;
    for (std::size_t i = n; i > 0;) {
        const Symbol& s = choice[i];
        symbols.push_back(s);
        i -= s.Code < 256 ? 1 : static_cast<std::size_t>(s.Code - 253);
    }
    std::reverse(symbols.begin(), symbols.end());
    return symbols;
}

// Greedy and lazy parses of data[begin, end) over hash chains, searched as the parse goes. The lazy
// parse writes a literal instead of a match when the next position has a clearly better one. Every
// position is inserted into the chains, those inside matches too, so that later searches find them.
std::vector<Symbol> ChainParse(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                               ChainFinder& finder, const LevelSettings& level) {
    struct Match {
        int Length = 0;
        std::uint16_t Distance = 0;
    };
    const auto longest = [&](std::size_t pos) {
        Match m;
        const int limit = static_cast<int>(std::min<std::size_t>(kMaxMatch, end - pos));
        finder.Search(pos, limit, level.ChainSteps, level.NiceMatch, [&](int len, std::uint16_t distance) {
            m = {len, distance};
        });
        // Three bytes from far back cost about what three literals do, and the literals keep the
        // distance code short.
        if (m.Length == kMinMatch && m.Distance >= kFarThree) {
            m.Length = 0;
        }
        finder.Insert(pos);
        return m;
    };
    std::vector<Symbol> symbols;
    symbols.reserve((end - begin) / 2);
    bool nextKnown = false;  // `next` holds the match at `i`, searched while deciding about `i - 1`
    Match next;
    std::size_t i = begin;
    while (i < end) {
        const Match here = nextKnown ? next : longest(i);
        nextKnown = false;
        if (here.Length < kMinMatch) {
            symbols.push_back({data[i], 0});
            ++i;
            continue;
        }
        std::size_t inserted = i + 1;
        if (level.Parsing == Parse::Lazy && here.Length < level.LazyLimit && i + 1 < end) {
            next = longest(i + 1);
            // One byte longer is worth the literal only if the distance costs no more bits.
            const bool better =
                next.Length > here.Length + 1 ||
                (next.Length == here.Length + 1 && DistanceSymbol(next.Distance) <= DistanceSymbol(here.Distance));
            if (better) {
                nextKnown = true;
                symbols.push_back({data[i], 0});
                ++i;
                continue;
            }
            inserted = i + 2;
        }
        symbols.push_back({static_cast<std::uint16_t>(here.Length + 253), here.Distance});
        for (std::size_t p = inserted; p < i + static_cast<std::size_t>(here.Length); ++p) {
            finder.Insert(p);
        }
        i += static_cast<std::size_t>(here.Length);
    }
    return symbols;
}

void WriteSmallLengths(BitWriter& out, const std::uint8_t* lengths, int n, int width, int special) {
    while (n > 0 && lengths[n - 1] == 0) {
        --n;
    }
    out.Put(width, static_cast<std::uint32_t>(n));
    int i = 0;
    while (i < n) {
        const int len = lengths[i++];
        if (len <= 6) {
            out.Put(3, static_cast<std::uint32_t>(len));
        } else {
            out.Put(len - 3, (1u << (len - 3)) - 2);
        }
        if (i == special) {
            while (i < 6 && lengths[i] == 0) {
                ++i;
            }
            out.Put(2, static_cast<std::uint32_t>(i - 3));
        }
    }
}

// Runs of zero lengths in the literal/length list, as the code-length code spells them.
template <typename Emit>
void SpellCharLengths(const std::uint8_t* lengths, int n, Emit emit) {
    int i = 0;
    while (i < n) {
        const int len = lengths[i++];
        if (len != 0) {
            emit(len + 2, 0, 0);
            continue;
        }
        int run = 1;
        while (i < n && lengths[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (int k = 0; k < run; ++k) {
                emit(0, 0, 0);
            }
        } else if (run <= 18) {
            emit(1, 4, run - 3);
        } else if (run == 19) {
            emit(0, 0, 0);
            emit(1, 4, 15);
        } else {
            emit(2, 9, run - 20);
        }
    }
}

void WriteBlock(BitWriter& out, const std::vector<Symbol>& symbols) {
    const Statistics stats = Count(symbols);
    std::array<std::uint8_t, kCharCount> charLengths{};
    std::array<std::uint16_t, kCharCount> charCodes{};
    std::array<std::uint8_t, kDistanceCount> distanceLengths{};
    std::array<std::uint16_t, kDistanceCount> distanceCodes{};
    const int charsUsed = BuildLengths(stats.Char.data(), kCharCount, kMaxCodeLength, charLengths.data());
    const int distancesUsed =
        BuildLengths(stats.Distance.data(), kDistanceCount, kMaxCodeLength, distanceLengths.data());
    AssignCodes(charLengths.data(), kCharCount, charCodes.data());
    AssignCodes(distanceLengths.data(), kDistanceCount, distanceCodes.data());

    out.Put(16, static_cast<std::uint32_t>(symbols.size()));
    if (charsUsed < 2) {
        // One symbol: no code-length code, and the literal/length code names its symbol.
        out.Put(5, 0);
        out.Put(5, 0);
        out.Put(9, 0);
        out.Put(9, symbols.empty() ? 0 : symbols.front().Code);
    } else {
        int n = kCharCount;
        while (n > 0 && charLengths[static_cast<std::size_t>(n - 1)] == 0) {
            --n;
        }
        std::array<std::uint32_t, kCodeLengthCount> lengthFreq{};
        SpellCharLengths(charLengths.data(), n, [&](int c, int, int) { ++lengthFreq[static_cast<std::size_t>(c)]; });
        std::array<std::uint8_t, kCodeLengthCount> lengthLengths{};
        std::array<std::uint16_t, kCodeLengthCount> lengthCodes{};
        const int lengthsUsed = BuildLengths(lengthFreq.data(), kCodeLengthCount, kMaxCodeLength, lengthLengths.data());
        AssignCodes(lengthLengths.data(), kCodeLengthCount, lengthCodes.data());
        if (lengthsUsed < 2) {
            int only = 0;
            while (lengthFreq[static_cast<std::size_t>(only)] == 0) {
                ++only;
            }
            out.Put(5, 0);
            out.Put(5, static_cast<std::uint32_t>(only));
        } else {
            WriteSmallLengths(out, lengthLengths.data(), kCodeLengthCount, 5, 3);
        }
        out.Put(9, static_cast<std::uint32_t>(n));
        SpellCharLengths(charLengths.data(), n, [&](int c, int extraBits, int extra) {
            out.Put(lengthLengths[static_cast<std::size_t>(c)], lengthCodes[static_cast<std::size_t>(c)]);
            if (extraBits != 0) {
                out.Put(extraBits, static_cast<std::uint32_t>(extra));
            }
        });
    }
    if (distancesUsed < 2) {
        int only = 0;
        while (only < kDistanceCount - 1 && stats.Distance[static_cast<std::size_t>(only)] == 0) {
            ++only;
        }
        out.Put(4, 0);
        out.Put(4, distancesUsed == 0 ? 0 : static_cast<std::uint32_t>(only));
    } else {
        WriteSmallLengths(out, distanceLengths.data(), kDistanceCount, 4, -1);
    }

    for (const Symbol& s : symbols) {
        out.Put(charLengths[s.Code], charCodes[s.Code]);
        if (s.Code >= 256) {
            const int p = DistanceSymbol(s.Distance);
            out.Put(distanceLengths[static_cast<std::size_t>(p)], distanceCodes[static_cast<std::size_t>(p)]);
            if (p > 1) {
                out.Put(p - 1, s.Distance);
            }
        }
    }
}

}  // namespace

std::vector<std::uint8_t> PackLh5Stream(std::span<const std::uint8_t> data, int level) {
    const LevelSettings& settings =
        kLevels[static_cast<std::size_t>(std::clamp(level, kMinPackLevel, kMaxPackLevel) - kMinPackLevel)];
    std::vector<std::uint8_t> packed;
    BitWriter out(packed);
    const bool costParse = settings.Parsing == Parse::Cost;
    std::optional<TreeFinder> tree;
    std::optional<ChainFinder> chains;
    if (costParse) {
        tree.emplace(data);
    } else {
        chains.emplace(data);
    }
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> first;
    for (std::size_t begin = 0; begin < data.size(); begin += kSegmentSize) {
        const std::size_t end = std::min(data.size(), begin + kSegmentSize);
        const auto segment = data.subspan(begin, end - begin);
        if (!costParse) {
            WriteBlock(out, ChainParse(data, begin, end, *chains, settings));
            continue;
        }
        candidates.clear();
        first.assign(1, 0);
        for (std::size_t pos = begin; pos < end; ++pos) {
            tree->Find(pos, static_cast<int>(std::min<std::size_t>(kMaxMatch, end - pos)), candidates);
            first.push_back(static_cast<std::uint32_t>(candidates.size()));
        }
        std::vector<Symbol> symbols = GreedyParse(segment, first, candidates);
        for (int pass = 0; pass < settings.Passes; ++pass) {
            symbols = CostParse(segment, first, candidates, Price(Count(symbols)), settings.NiceMatch);
        }
        WriteBlock(out, symbols);
    }
    out.Flush();
    return packed;
}

std::vector<std::uint8_t> PackLh5Archive(std::span<const std::uint8_t> data, std::string_view memberName,
                                         std::uint32_t dosTime, int level) {
    const std::string_view name = memberName.substr(0, std::min<std::size_t>(memberName.size(), 233));
    const std::vector<std::uint8_t> packed = PackLh5Stream(data, level);
    std::vector<std::uint8_t> archive;
    archive.reserve(24 + name.size() + packed.size() + 1);
    archive.push_back(static_cast<std::uint8_t>(22 + name.size()));
    archive.push_back(0);  // header checksum, filled in below
    for (char c : std::string_view("-lh5-")) {
        archive.push_back(static_cast<std::uint8_t>(c));
    }
    bytes::AppendLe32(archive, static_cast<std::uint32_t>(packed.size()));
    bytes::AppendLe32(archive, static_cast<std::uint32_t>(data.size()));
    bytes::AppendLe32(archive, dosTime);
    archive.push_back(0x20);  // attribute: archive
    archive.push_back(0);     // header level
    archive.push_back(static_cast<std::uint8_t>(name.size()));
    for (char c : name) {
        archive.push_back(static_cast<std::uint8_t>(c));
    }
    bytes::AppendLe16(archive, LhaCrc16(data));
    archive[1] = static_cast<std::uint8_t>(std::accumulate(archive.begin() + 2, archive.end(), 0u));
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.push_back(0);  // end of archive
    return archive;
}
