// Every test program seals passwords under a key of its own: its data folder (where the key file
// is made on first use) is a scratch folder made when the program starts and removed when it
// ends, never the user's own. Processes the tests start inherit it. A test that needs a fresh
// key of its own makes a crypto::ScopedKeyHome on top.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velmora::testing {
namespace {

class KeyHomeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-data-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

[[maybe_unused]] ::testing::Environment* const kKeyHome =
    ::testing::AddGlobalTestEnvironment(new KeyHomeEnvironment);

}  // namespace
}  // namespace velmora::testing
