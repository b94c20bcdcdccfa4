/*
 * Gives each test a private folder and helpers to fill and read it; the constructor creates the
 * folder and the destructor clears it away, so files last only as long as the object.
 */
#include "tests/store/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tovira::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovira-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the string holds the real path only after
  // the call.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing.
  std::error_code ignored;
  // Restore write rights a test may have taken away, so everything goes.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::WriteFile(const std::string& relative, const std::string& contents) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string TempDir::ReadFile(const std::string& relative) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tovira::test
