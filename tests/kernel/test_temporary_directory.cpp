// The tests' own temporary directories: made fresh, removed with what the
// test put in them, and nothing else touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using qovtest::TemporaryDirectory;

// Sets TMPDIR while it lives.
class TemporaryDirectorySetting {
 public:
  explicit TemporaryDirectorySetting(const std::string& value) {
    if (const char* old = getenv("TMPDIR")) previous_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryDirectorySetting() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(TemporaryDirectory, RemovesWhatItMadeAndLeavesItsNeighbours) {
  TemporaryDirectory outer("qov_outer");
  TemporaryDirectorySetting setting(outer.path());
  std::ofstream(outer.file("neighbour")) << "stays\n";
  std::string made;
  {
    TemporaryDirectory inner("qov_inner");
    made = inner.path();
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(outer.path()));
    fs::create_directories(inner.file("a/b"));
    std::ofstream(inner.file("a/b/c")) << "goes\n";
    fs::create_directory_symlink(outer.path(), inner.file("link"));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(outer.file("neighbour")));
}

TEST(TemporaryDirectory, EnteredIsTheWorkingDirectoryUntilItGoes) {
  const fs::path before = fs::current_path();
  std::string made;
  {
    TemporaryDirectory entered("qov_entered", TemporaryDirectory::kEnter);
    made = entered.path();
    EXPECT_EQ(fs::current_path(), fs::path(made));
  }
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(made));
}

// With no place to make it, the test fails at once: no shared directory is
// used instead, and nothing is removed.
TEST(TemporaryDirectory, ThrowsWhenItCannotBeMade) {
  TemporaryDirectory outer("qov_outer");
  std::ofstream(outer.file("plain")) << "not a directory\n";
  TemporaryDirectorySetting setting(outer.file("plain"));
  EXPECT_THROW(TemporaryDirectory("qov_nowhere"), std::system_error);
  EXPECT_THROW(TemporaryDirectory("qov_nowhere", TemporaryDirectory::kEnter),
               std::system_error);
  EXPECT_TRUE(fs::exists(outer.file("plain")));
}

}  // namespace
