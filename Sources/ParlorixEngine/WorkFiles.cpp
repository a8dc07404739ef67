#include "ParlorixEngine/WorkFiles.hpp"

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace parlorix {

namespace fs = std::filesystem;

void makePrivateFolder(const fs::path& folder) {
  if (fs::is_directory(folder)) return;
  std::vector<fs::path> missing;
  for (fs::path step = folder; !step.empty() && !fs::exists(step); step = step.parent_path()) {
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace);
  }
}

std::string newFileStem() {
  std::string stem = boost::uuids::to_string(boost::uuids::random_generator()());
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return stem;
}

WorkFile::~WorkFile() {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace parlorix
