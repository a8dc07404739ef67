// Files the engine keeps for a moment in its work folder: media downloaded
// to be read, private copies of files being sent. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace parlorix {

// Creates the folder and whichever of its parents are missing, each for the
// user alone: what passes through holds other people's words and pictures,
// or the person's own files. Throws std::filesystem::filesystem_error.
void makePrivateFolder(const std::filesystem::path& folder);

// A fresh random name (upper-case UUID) for a work file.
std::string newFileStem();

// Removes the file however the work that made it ends.
struct WorkFile {
  std::filesystem::path path;
  WorkFile() = default;
  explicit WorkFile(std::filesystem::path at) : path(std::move(at)) {}
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile();
};

}  // namespace parlorix
