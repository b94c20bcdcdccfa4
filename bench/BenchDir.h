/*
 * Makes a uniquely named folder under the system's temporary directory and deletes its whole tree
 * on destruction, so the object must outlive every use of its path.
 */
#pragma once

// A working folder for one benchmark program, removed at the end.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovira::bench {

class BenchDir final {
 public:
  BenchDir() {
    // mkdtemp overwrites the six X's in place, hence a mutable string that afterwards holds the
    // real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovira-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~BenchDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tovira::bench
