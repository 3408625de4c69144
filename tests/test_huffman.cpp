// Huffman code tables: every stored table rebuilt from the standard's codewords by the layout rule
// and compared entry for entry, the two indexes, walks over every index and every codeword, a
// few codewords typed from the standard's table apart from the codes file, and the edge cases a
// decoder depends on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "internal.h"

namespace {

// ---- The standard's codewords -----------------------------------------------------------------

// A value as the file lists it: (x, y) for a pair table, (v, w, x, y) for a count1 table.
using value = std::vector<unsigned>;

struct codeword {
  value val;
  std::string bits;  // transmission order, first bit left
};

// Codeword sets by table name ("1" ... "24", "A", "B"), plus table 0's one empty codeword; empty
// when the shared file is absent or malformed.
std::map<std::string, std::vector<codeword>> read_codes() {
  std::ifstream file(AULO_TABLES_DIR "/huffman-codes.txt");
  std::map<std::string, std::vector<codeword>> sets;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    const unsigned count = kind == "quad" ? 4 : 2;
    codeword c{value(count), ""};
    for (unsigned &v : c.val) fields >> v;
    fields >> c.bits;
    if (!fields || (kind != "pair" && kind != "quad") ||
        c.bits.find_first_not_of("01") != std::string::npos)
      return {};
    sets[name].push_back(c);
  }
  if (sets.empty()) return {};
  sets["0"] = {{{0, 0}, ""}};
  return sets;
}

#define REQUIRE_CODES(codes)                                                          \
  static const auto codes = read_codes();                                             \
  if (codes.empty()) GTEST_SKIP() << "no readable huffman-codes.txt in " AULO_TABLES_DIR

// ---- Entries ----------------------------------------------------------------------------------

// The value field of an entry: x in bits 4-7 and y in 8-11, or v, w, x, y in bits 4, 5, 6, 7.
unsigned value_field(const value &v) {
  return v.size() == 2 ? v[0] | v[1] << 4 : v[0] | v[1] << 1 | v[2] << 2 | v[3] << 3;
}

uint16_t value_entry(unsigned hlen, const value &v) {
  return static_cast<uint16_t>(1 | hlen << 1 | value_field(v) << 4);
}
uint16_t link_entry(unsigned next_bits, size_t subtable) {
  return static_cast<uint16_t>(next_bits << 1 | subtable << 4);
}

value value_of(uint16_t entry, bool quad) {
  if (quad)
    return {AULO_HUFF_QUAD_V(entry), AULO_HUFF_QUAD_W(entry), AULO_HUFF_QUAD_X(entry),
            AULO_HUFF_QUAD_Y(entry)};
  return {AULO_HUFF_PAIR_X(entry), AULO_HUFF_PAIR_Y(entry)};
}

std::string binary(unsigned index, unsigned width) {
  std::string s;
  for (unsigned i = width; i-- > 0;) s += (index >> i & 1) ? '1' : '0';
  return s;
}

std::string show(const value &v) {
  std::string s = "(";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s + ")";
}

// ---- Rebuilding a table by the layout rule, from a binary tree of the codewords ----------------

class code_tree {
 public:
  explicit code_tree(const std::vector<codeword> &codes) {
    nodes_.emplace_back();
    for (const codeword &c : codes) {
      size_t n = 0;
      for (char bit : c.bits) {
        if (nodes_[n].child[bit - '0'] < 0) {
          nodes_[n].child[bit - '0'] = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
        }
        n = static_cast<size_t>(nodes_[n].child[bit - '0']);
      }
      nodes_[n].leaf = &c;
    }
    height(0);
  }

  struct node {
    int child[2] = {-1, -1};
    const codeword *leaf = nullptr;
    unsigned height = 0;  // longest path to a codeword below
  };
  const node &operator[](int n) const { return nodes_[static_cast<size_t>(n)]; }

 private:
  unsigned height(int n) {
    if (n < 0) return 0;
    node &nd = nodes_[static_cast<size_t>(n)];
    for (int c : {nd.child[0], nd.child[1]})
      if (c >= 0) nd.height = std::max(nd.height, 1 + height(c));
    return nd.height;
  }
  std::vector<node> nodes_;
};

// Root of root_bits; each index follows its bits down the tree until a codeword ends (a value
// entry using that many bits) or the bits run out (a link to a sub-table as wide as the deepest
// codeword below needs, at most 4 bits). Sub-tables go breadth-first after the root. Empty when
// some bit pattern starts no codeword.
std::vector<uint16_t> rebuild(const std::vector<codeword> &codes, unsigned root_bits) {
  const code_tree tree(codes);
  struct pending {
    int node;
    unsigned width;
    size_t first;
  };
  std::deque<pending> queue{{0, root_bits, 0}};
  std::vector<uint16_t> table(size_t{1} << root_bits);
  while (!queue.empty()) {
    const pending sub = queue.front();
    queue.pop_front();
    for (unsigned index = 0; index < 1u << sub.width; ++index) {
      int n = sub.node;
      unsigned used = 0;
      while (used < sub.width && n >= 0 && !tree[n].leaf)
        n = tree[n].child[index >> (sub.width - 1 - used++) & 1];
      if (n < 0) return {};
      if (tree[n].leaf) {
        table[sub.first + index] = value_entry(used, tree[n].leaf->val);
        continue;
      }
      const unsigned next_bits = std::min(4u, tree[n].height);
      table[sub.first + index] = link_entry(next_bits, table.size());
      queue.push_back({n, next_bits, table.size()});
      table.resize(table.size() + (size_t{1} << next_bits));
    }
  }
  return table;
}

// ---- Walking a stored table -------------------------------------------------------------------

struct decoded {
  value val;
  unsigned length = 0;  // bits consumed
  unsigned links = 0;   // link entries followed
};

unsigned peek(const aulo_bitptr &bits, unsigned n) {
  aulo_bitptr copy = bits;
  return static_cast<unsigned>(aulo_bit_read(&copy, n));
}

// One code: peek the root, follow links consuming each width just peeked, consume hlen bits at
// the value.
decoded walk(const aulo_huff_pair *table, unsigned root_bits, bool quad, aulo_bitptr &bits) {
  decoded d;
  unsigned width = root_bits;
  uint16_t entry = table[peek(bits, width)];
  while (!AULO_HUFF_LEAF(entry)) {
    aulo_bit_skip(&bits, width);
    d.length += width;
    ++d.links;
    width = AULO_HUFF_NEXT_BITS(entry);
    entry = table[AULO_HUFF_SUBTABLE(entry) + peek(bits, width)];
  }
  EXPECT_LE(AULO_HUFF_HLEN(entry), width) << "a value entry uses more bits than were peeked";
  aulo_bit_skip(&bits, AULO_HUFF_HLEN(entry));
  d.length += AULO_HUFF_HLEN(entry);
  d.val = value_of(entry, quad);
  return d;
}

// Decodes one codeword written in front of 24 bits of `fill` (0 or 1) and some guard bytes.
decoded decode(const aulo_huff_pair *table, unsigned root_bits, bool quad,
               const std::string &code, unsigned fill) {
  aulo_test::BitWriter writer;
  for (char bit : code) writer.put(bit == '1', 1);
  writer.put(fill ? 0xffffff : 0, 24).align();
  writer.pad_to(writer.data().size() + 8);
  aulo_bitptr bits;
  aulo_bit_init(&bits, writer.data().data());
  return walk(table, root_bits, quad, bits);
}

// Every index of every sub-table, depth first: the codeword each value entry stands for (its
// prefix plus hlen bits of the index), the entries reached and the deepest link level.
struct exploration {
  std::map<std::string, value> codes;
  std::vector<bool> reached;
  unsigned levels = 0;
  std::vector<unsigned> link_widths;
};

void explore(std::span<const uint16_t> table, bool quad, size_t first, unsigned width,
             const std::string &prefix, unsigned level, exploration &out) {
  for (unsigned index = 0; index < 1u << width; ++index) {
    ASSERT_LT(first + index, table.size()) << "sub-table past the table's end";
    const uint16_t entry = table[first + index];
    out.reached[first + index] = true;
    const std::string bits = prefix + binary(index, width);
    if (AULO_HUFF_LEAF(entry)) {
      ASSERT_LE(AULO_HUFF_HLEN(entry), width) << "entry " << first + index;
      const std::string code = prefix + bits.substr(prefix.size(), AULO_HUFF_HLEN(entry));
      const auto [it, fresh] = out.codes.emplace(code, value_of(entry, quad));
      if (!fresh) {
        EXPECT_EQ(it->second, value_of(entry, quad)) << "code " << code;
      }
      continue;
    }
    out.levels = std::max(out.levels, level + 1);
    out.link_widths.push_back(AULO_HUFF_NEXT_BITS(entry));
    ASSERT_GE(AULO_HUFF_NEXT_BITS(entry), 1u) << "link at entry " << first + index;
    ASSERT_LE(AULO_HUFF_NEXT_BITS(entry), 4u) << "link at entry " << first + index;
    explore(table, quad, AULO_HUFF_SUBTABLE(entry), AULO_HUFF_NEXT_BITS(entry), bits, level + 1,
            out);
  }
}

// ---- The stored tables ------------------------------------------------------------------------

struct table_case {
  const char *name;  // in the codes file
  std::span<const uint16_t> stored;
  unsigned root_bits;
  bool quad;
  size_t entries;
  unsigned codes;
  unsigned max_value;  // values run over 0..max_value
  unsigned longest;
  unsigned levels;
};

const table_case tables[] = {
    {"A", aulo::hufftabA, 4, true, 28, 16, 1, 6, 1},
    {"B", aulo::hufftabB, 4, true, 16, 16, 1, 4, 0},
    {"0", aulo::hufftab0, 0, false, 1, 1, 0, 0, 0},
    {"1", aulo::hufftab1, 3, false, 8, 4, 1, 3, 0},
    {"2", aulo::hufftab2, 3, false, 16, 9, 2, 6, 1},
    {"3", aulo::hufftab3, 3, false, 16, 9, 2, 6, 1},
    {"5", aulo::hufftab5, 3, false, 26, 16, 3, 8, 2},
    {"6", aulo::hufftab6, 4, false, 28, 16, 3, 7, 1},
    {"7", aulo::hufftab7, 4, false, 64, 36, 5, 10, 2},
    {"8", aulo::hufftab8, 4, false, 66, 36, 5, 11, 2},
    {"9", aulo::hufftab9, 4, false, 54, 36, 5, 9, 2},
    {"10", aulo::hufftab10, 4, false, 102, 64, 7, 11, 2},
    {"11", aulo::hufftab11, 4, false, 104, 64, 7, 11, 2},
    {"12", aulo::hufftab12, 4, false, 96, 64, 7, 10, 2},
    {"13", aulo::hufftab13, 4, false, 398, 256, 15, 19, 4},
    {"15", aulo::hufftab15, 4, false, 380, 256, 15, 13, 3},
    {"16", aulo::hufftab16, 4, false, 402, 256, 15, 17, 4},
    {"24", aulo::hufftab24, 4, false, 386, 256, 15, 12, 2},
};

const table_case &table_named(const std::string &name) {
  return *std::find_if(std::begin(tables), std::end(tables),
                       [&](const table_case &t) { return t.name == name; });
}

// The name of the code set table number n uses: its own, but 16 for 16 to 23 and 24 for 24 to
// 31, which differ only in their escape widths.
std::string code_set_of(unsigned n) { return n >= 24 ? "24" : n >= 16 ? "16" : std::to_string(n); }

TEST(HuffmanTables, EveryTableIsItsCodewordsLaidOutByTheRule) {
  REQUIRE_CODES(codes);
  size_t total = 0;
  for (const table_case &t : tables) {
    SCOPED_TRACE(std::string("hufftab") + t.name);
    ASSERT_TRUE(codes.count(t.name)) << "no codewords in the file";
    const std::vector<uint16_t> expected = rebuild(codes.at(t.name), t.root_bits);
    ASSERT_FALSE(expected.empty()) << "the file's codewords leave a bit pattern undecodable";
    EXPECT_EQ(expected.size(), t.entries) << "rebuilt entry count";
    ASSERT_EQ(t.stored.size(), expected.size()) << "stored entry count";
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(t.stored[i], expected[i]) << "entry " << i << " (0x" << std::hex << t.stored[i]
                                          << " stored, 0x" << expected[i] << " by the rule)";
    total += t.stored.size();
  }
  EXPECT_EQ(total, 2191u);
}

TEST(HuffmanTables, FileCodewordsAreCompletePrefixCodes) {
  REQUIRE_CODES(codes);
  for (const auto &[name, set] : codes) {
    SCOPED_TRACE("table " + name);
    uint64_t kraft = 0;  // sum of 2^(32 - length)
    std::vector<std::string> sorted;
    for (const codeword &c : set) {
      kraft += uint64_t{1} << (32 - c.bits.size());
      sorted.push_back(c.bits);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 32) << "Kraft sum is not exactly 1";
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
      EXPECT_NE(sorted[i].rfind(sorted[i - 1], 0), 0u)
          << sorted[i - 1] << " begins " << sorted[i];
  }
}

TEST(HuffmanTables, EveryIndexLeadsToOneCodewordOfEachValueAndReachesEveryEntry) {
  REQUIRE_CODES(codes);
  for (const table_case &t : tables) {
    SCOPED_TRACE(std::string("hufftab") + t.name);
    exploration found;
    found.reached.assign(t.stored.size(), false);
    explore(t.stored, t.quad, 0, t.root_bits, "", 0, found);
    if (HasFatalFailure()) return;

    EXPECT_EQ(std::count(found.reached.begin(), found.reached.end(), false), 0)
        << "entries no index reaches";
    EXPECT_EQ(found.codes.size(), t.codes) << "distinct codes";
    EXPECT_EQ(found.levels, t.levels) << "sub-table levels";
    size_t longest = 0;
    std::map<value, unsigned> seen;
    for (const auto &[code, val] : found.codes) {
      longest = std::max(longest, code.size());
      ++seen[val];
      for (unsigned v : val) EXPECT_LE(v, t.max_value) << "code " << code;
    }
    EXPECT_EQ(longest, t.longest) << "longest code";
    const size_t components = t.quad ? 4 : 2;
    const size_t range = t.max_value + 1;
    EXPECT_EQ(seen.size(), t.quad ? 16 : range * range) << "values of the range";
    for (const auto &[val, n] : seen) {
      EXPECT_EQ(val.size(), components);
      EXPECT_EQ(n, 1u) << show(val) << " has " << n << " codes";
    }
    std::map<std::string, value> file;
    for (const codeword &c : codes.at(t.name)) file[c.bits] = c.val;
    EXPECT_EQ(found.codes, file) << "the codes reached differ from the file's";
  }
}

TEST(HuffmanTables, QuadrupleTablesNeedAtMostOneLinkOfOneOrTwoBits) {
  for (const table_case *t : {&table_named("A"), &table_named("B")}) {
    SCOPED_TRACE(std::string("hufftab") + t->name);
    exploration found;
    found.reached.assign(t->stored.size(), false);
    explore(t->stored, true, 0, 4, "", 0, found);
    EXPECT_LE(found.levels, 1u);
    for (unsigned w : found.link_widths) EXPECT_TRUE(w == 1 || w == 2) << "link of " << w;
  }
}

// ---- Indexes ----------------------------------------------------------------------------------

// The escape widths of tables 16 to 31 in the standard's Huffman table (ISO/IEC 11172-3 Table
// 3-B.7), which the codes file leaves out.
constexpr unsigned escape_linbits[16] = {1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Each table number decodes with the standard's code set of its own number, except that 16 to
// 23 share the codes of 16 and 24 to 31 those of 24. Numbers the codes file lists no codes for
// (4 and 14) have an all-zero element; the others point at the stored table of their code set,
// with the root width that rebuilds it from the file, and the standard's escape width.
TEST(HuffmanIndex, PairIndexFollowsTheCodeSetsOfTheFile) {
  REQUIRE_CODES(codes);
  for (unsigned n = 0; n < 32; ++n) {
    SCOPED_TRACE(testing::Message() << "table_select " << n);
    const aulo_huff_table &entry = aulo_huff_pair_table[n];
    const std::string set = code_set_of(n);
    if (!codes.count(set)) {
      EXPECT_EQ(entry.codes, nullptr);
      EXPECT_EQ(entry.linbits, 0u);
      EXPECT_EQ(entry.root_bits, 0u);
      continue;
    }
    const table_case &t = table_named(set);
    EXPECT_EQ(entry.codes, t.stored.data()) << "not the stored table of code set " << set;
    EXPECT_EQ(entry.root_bits, t.root_bits);
    EXPECT_EQ(entry.linbits, n < 16 ? 0u : escape_linbits[n - 16]);
  }
}

TEST(HuffmanIndex, QuadIndexIsTableAThenB) {
  EXPECT_EQ(aulo_huff_quad_table[0], aulo::hufftabA.data());
  EXPECT_EQ(aulo_huff_quad_table[1], aulo::hufftabB.data());
}

// ---- Decoding codes ---------------------------------------------------------------------------

TEST(HuffmanDecode, EveryCodewordDecodesToItsValueConsumingExactlyItsBits) {
  REQUIRE_CODES(codes);
  for (unsigned n = 0; n < 32; ++n) {
    const aulo_huff_table &t = aulo_huff_pair_table[n];
    if (!t.codes) continue;
    for (const codeword &c : codes.at(code_set_of(n)))
      for (unsigned fill : {0u, 1u}) {
        const decoded d = decode(t.codes, t.root_bits, false, c.bits, fill);
        EXPECT_EQ(d.val, c.val) << "table " << n << " code " << c.bits << " fill " << fill;
        EXPECT_EQ(d.length, c.bits.size()) << "table " << n << " code " << c.bits;
      }
  }
  for (unsigned n = 0; n < 2; ++n)
    for (const codeword &c : codes.at(n == 0 ? "A" : "B"))
      for (unsigned fill : {0u, 1u}) {
        const decoded d = decode(aulo_huff_quad_table[n], 4, true, c.bits, fill);
        EXPECT_EQ(d.val, c.val) << "count1 table " << n << " code " << c.bits;
        EXPECT_EQ(d.length, c.bits.size()) << "count1 table " << n << " code " << c.bits;
      }
}

// Codewords of the standard's Huffman table (ISO/IEC 11172-3 Table 3-B.7) typed here apart from
// the codes file, so that the file does not vouch for itself alone.
TEST(HuffmanDecode, CodewordsTypedFromTheStandardsTableDecodeToTheirValues) {
  struct Case {
    const char *table;
    std::string code;
    value val;
  };
  const Case cases[] = {
      {"1", "1", {0, 0}},       {"1", "01", {1, 0}},  {"1", "001", {0, 1}},
      {"1", "000", {1, 1}},     {"2", "1", {0, 0}},   {"2", "010", {0, 1}},
      {"2", "011", {1, 0}},     {"2", "001", {1, 1}}, {"2", "000000", {2, 2}},  // behind a link
      {"A", "1", {0, 0, 0, 0}}, {"A", "0101", {0, 0, 0, 1}},
      {"A", "000000", {1, 0, 1, 1}},  // behind a link
      {"A", "000001", {1, 1, 1, 1}},
      {"24", "1111", {0, 0}},   {"24", "0011", {15, 15}},
      {"16", "00000011", {15, 15}},  // the escape pair, behind a link
  };
  for (const Case &c : cases) {
    const table_case &t = table_named(c.table);
    const decoded d = decode(t.stored.data(), t.root_bits, t.quad, c.code, 0);
    EXPECT_EQ(d.val, c.val) << "hufftab" << c.table << " code " << c.code << ": " << show(d.val);
    EXPECT_EQ(d.length, c.code.size()) << "hufftab" << c.table << " code " << c.code;
  }
}

TEST(HuffmanDecode, CountTableBCodeIsTheComplementOfTheValueBits) {
  for (unsigned vwxy = 0; vwxy < 16; ++vwxy) {
    const decoded d = decode(aulo_huff_quad_table[1], 4, true, binary(~vwxy & 15, 4), 1);
    const value expected = {vwxy >> 3 & 1, vwxy >> 2 & 1, vwxy >> 1 & 1, vwxy & 1};
    EXPECT_EQ(d.val, expected) << "code " << binary(~vwxy & 15, 4);
    EXPECT_EQ(d.length, 4u);
  }
}

// ---- Edge cases -------------------------------------------------------------------------------

TEST(HuffmanDecode, TableZeroYieldsZerosFromNoBits) {
  const aulo_huff_table &t = aulo_huff_pair_table[0];
  for (const char *following : {"00000000", "11111111", "10100101"}) {
    const decoded d = decode(t.codes, t.root_bits, false, following, 1);
    EXPECT_EQ(d.val, (value{0, 0})) << "before " << following;
    EXPECT_EQ(d.length, 0u) << "before " << following;
  }
}

TEST(HuffmanDecode, OneBitCodeFillsHalfTheRootAndConsumesOneBit) {
  for (const char *name : {"1", "2", "5", "7", "10", "13", "16", "A"}) {
    const table_case &t = table_named(name);
    const unsigned half = 1u << (t.root_bits - 1);
    const value zero(t.quad ? 4 : 2, 0);
    for (unsigned index = half; index < 2 * half; ++index) {
      const uint16_t entry = t.stored[index];
      EXPECT_TRUE(AULO_HUFF_LEAF(entry) && AULO_HUFF_HLEN(entry) == 1 &&
                  value_of(entry, t.quad) == zero)
          << "hufftab" << name << " root entry " << index << " is 0x" << std::hex << entry;
    }
    const decoded d = decode(t.stored.data(), t.root_bits, t.quad, "1", 0);
    EXPECT_EQ(d.length, 1u) << "hufftab" << name;
    EXPECT_EQ(d.val, zero) << "hufftab" << name;
  }
}

TEST(HuffmanDecode, LongestPairCodesPassFourLinkLevels) {
  REQUIRE_CODES(codes);
  struct Case {
    const char *table;
    size_t length;  // the table's longest codes
    unsigned count; // how many there are
  };
  const Case cases[] = {{"13", 19, 2}, {"16", 17, 2}};
  for (const Case &c : cases) {
    const table_case &t = table_named(c.table);
    unsigned count = 0;
    for (const codeword &code : codes.at(c.table)) {
      if (code.bits.size() != c.length) continue;
      ++count;
      const decoded d = decode(t.stored.data(), t.root_bits, false, code.bits, 1);
      EXPECT_EQ(d.links, 4u) << "hufftab" << c.table << " code " << code.bits;
      EXPECT_EQ(d.length, c.length) << "hufftab" << c.table << " code " << code.bits;
      EXPECT_EQ(d.val, code.val) << "hufftab" << c.table << " code " << code.bits;
    }
    EXPECT_EQ(count, c.count) << "hufftab" << c.table << " codes of " << c.length << " bits";
  }
}

}  // namespace
