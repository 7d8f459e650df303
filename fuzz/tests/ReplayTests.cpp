// Replays every kept input of every fuzz target (fuzz/<target>/corpus and
// fuzz/<target>/regressions) through the target's own entry point, so that
// an input that once broke a decoder is run on every build. A fault shows
// as a crash of this program (under the sanitizers in its twin), a broken
// invariant as an abort naming it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFuzzDir = RUVADO_FUZZ_DIR;

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : ruvado_fuzz::targets()) names.push_back(name);
  return names;
}

// The kept inputs of a folder, by name (hidden files are not inputs).
std::vector<fs::path> inputsIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EveryKeptInputRunsThroughTheEntryPoint) {
  const std::string& name = GetParam();
  const ruvado_fuzz::Entry entry = ruvado_fuzz::targets().at(name);
  ASSERT_TRUE(fs::is_directory(kFuzzDir / name / "regressions")) << name << " keeps no regressions/ folder";
  const std::vector<fs::path> corpus = inputsIn(kFuzzDir / name / "corpus");
  EXPECT_FALSE(corpus.empty()) << name << " has no seed corpus";
  std::vector<fs::path> inputs = corpus;
  const std::vector<fs::path> regressions = inputsIn(kFuzzDir / name / "regressions");
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.string());
    const std::string bytes = contentOf(file);
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(FuzzFolders, EveryFolderOfInputsBelongsToALinkedTarget) {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kFuzzDir)) {
    if (entry.is_directory() && fs::is_directory(entry.path() / "corpus")) folders.insert(entry.path().filename());
  }
  const std::vector<std::string> names = targetNames();
  EXPECT_EQ(folders, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
