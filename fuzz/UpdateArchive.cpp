// The expansion of a downloaded update archive on any bytes. The first byte
// picks the bounds: even, the ones a real install uses for an archive of
// this size; odd, a scaled-down set, so that small inputs reach the size
// checks too. The rest is the archive. Whatever the result, nothing may
// appear outside the expansion folder, nothing inside it may be other than
// files, folders and links that stay inside, no special or world-writable
// bit may be set, and the file contents written may not exceed the bound.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "Renovo/AppUpdater.hpp"
#include "fuzz/Expect.hpp"

namespace fs = std::filesystem;
using renovo::AppUpdater::Expansion;
using renovo::AppUpdater::UpdateLimits;

namespace {

// One scratch folder for the whole run, each input expanded afresh below it:
//   root/archive.zip   the input
//   root/beside/kept   a neighbour that must stay as it is
//   root/out/into/     the expansion folder
// so that an entry climbing one or two levels out lands where it is seen.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "fuzz-update-archive-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    root = name;
    fs::create_directories(root / "beside");
    std::ofstream(root / "beside" / "kept") << "kept";
  }
  ~Scratch() {
    std::error_code ignored;
    loosen(root);
    fs::remove_all(root, ignored);
  }
  fs::path archive() const { return root / "archive.zip"; }
  fs::path out() const { return root / "out"; }
  fs::path into() const { return out() / "into"; }

  // An archive may leave folders without write or search permission, which
  // would stop their removal by an ordinary user.
  static void loosen(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) return;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      loosen(it->path());
  }
  void clear() const {
    std::error_code ignored;
    loosen(out());
    fs::remove_all(out(), ignored);
    fs::remove(archive(), ignored);
  }
};

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// True when `p`, with every link on the way followed, stays within `folder`
// (a path with no link above it).
bool leadsWithin(const fs::path& p, const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(p, error);
  // Links may name each other in a ring; such a ring leads nowhere at all.
  if (error) return error == std::errc::too_many_symbolic_link_levels;
  return std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end()).first ==
         folder.end();
}

// The bytes of file contents under `folder`, each file counted once however
// many names it has; checks every entry's kind, bits and links on the way.
std::uint64_t checkExpanded(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::set<std::pair<dev_t, ino_t>> counted;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    struct stat info {};
    FUZZ_EXPECT(::lstat(it->path().c_str(), &info) == 0);
    const mode_t type = info.st_mode & S_IFMT;
    FUZZ_EXPECT(type == S_IFREG || type == S_IFDIR || type == S_IFLNK);
    if (type == S_IFLNK) {
      FUZZ_EXPECT(leadsWithin(it->path().parent_path() / fs::read_symlink(it->path()), folder));
      continue;
    }
    FUZZ_EXPECT((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWOTH)) == 0);
    if (type == S_IFDIR) {
      // Searchable, so that the walk sees below it as the check must.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
    } else if (counted.emplace(info.st_dev, info.st_ino).second) {
      bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }
  FUZZ_EXPECT(!error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const Scratch scratch;
  scratch.clear();
  {
    std::ofstream file(scratch.archive(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    FUZZ_EXPECT(file.good());
  }
  const UpdateLimits limits =
      data[0] & 1
          ? UpdateLimits{.archive = 1 << 16, .ratio = 2, .allowance = 1024, .expanded = 1 << 16}
          : UpdateLimits{};
  const std::uint64_t bound = limits.expansionLimit(size - 1);
  fs::create_directories(scratch.out());
  const fs::path into = fs::canonical(scratch.out()) / "into";
  const Expansion result = renovo::AppUpdater::expandWithin(scratch.archive(), into, bound);

  FUZZ_EXPECT((namesIn(scratch.root) == std::set<std::string>{"archive.zip", "beside", "out"}));
  FUZZ_EXPECT(namesIn(scratch.root / "beside") == std::set<std::string>{"kept"});
  FUZZ_EXPECT(fs::file_size(scratch.root / "beside" / "kept") == 4);
  FUZZ_EXPECT(namesIn(scratch.out()) == std::set<std::string>{"into"});
  const std::uint64_t written = checkExpanded(into);
  FUZZ_EXPECT(written <= bound);
  if (result == Expansion::done) FUZZ_EXPECT(fs::is_directory(into));
  return 0;
}
