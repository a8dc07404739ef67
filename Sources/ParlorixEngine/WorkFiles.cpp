/*
 * Makes owner-only folders, names work files and deletes each one when its holder is destroyed.
 */
#include "ParlorixEngine/WorkFiles.hpp"

#include <system_error>
#include <vector>

#include "HubletText/UUID.hpp"

namespace parlorix {

namespace fs = std::filesystem;

void makePrivateFolder(const fs::path& folder) {
  if (fs::is_directory(folder)) return;
  std::vector<fs::path> missing;
  for (fs::path step = folder; !step.empty() && !fs::exists(step); step = step.parent_path()) {
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  // Outermost first: the walk above went upwards, and create_directory needs an existing parent.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace);
  }
}

std::string newFileStem() {
  return hublet::randomUUID(hublet::LetterCase::upper);
}

WorkFile::~WorkFile() {
  if (path.empty()) return;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace parlorix
