// Whole files in and out, with the reason when it fails: the runner's users
// name files by hand, and "cannot read" alone does not tell them why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

// The file's bytes; nullopt and the reason ("is a directory", "No such file
// or directory", ...) when it is not a readable file.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string* error = nullptr);

}  // namespace image
