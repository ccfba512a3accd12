// Replays a fuzz target's seed corpus as GoogleTest cases, one per file, so that a build without
// libFuzzer (any compiler, with or without sanitizers) checks every seed too. A failed check in
// the target aborts its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> seeds() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(PFH_FUZZ_CORPUS))
    if (entry.is_regular_file()) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

class Replay : public ::testing::TestWithParam<fs::path> {};

TEST_P(Replay, PassesTheTargetsChecks) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in.good()) << GetParam();
  const std::vector<char> content{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  EXPECT_EQ(
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
      0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Replay, ::testing::ValuesIn(seeds()), [](const auto& info) {
  std::string n = info.param.filename().string();
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Replay, TheCorpusHasSeeds) {
  EXPECT_FALSE(seeds().empty()) << PFH_FUZZ_CORPUS;
}

}  // namespace
