#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dropvane {

// An upload's id as a phone makes it: 1 to 40 ASCII letters and digits.
bool is_upload_id(std::string_view id);

// The name of the part file that holds upload `id` until it is complete: hidden, and
// never the name of a received file.
std::string part_file_name(std::string_view id);
// Whether `name` is one that part_file_name gives.
bool is_part_file_name(std::string_view name);
// The upload id of a name that part_file_name gives; nothing for any other name.
std::optional<std::string_view> upload_id_of_part(std::string_view name);
// The name of the record beside that part file of the chunks it holds: hidden too, and never
// a received file's.
std::string upload_record_name(std::string_view id);
// The upload id of a name that upload_record_name gives; nothing for any other name.
std::optional<std::string_view> upload_id_of_record(std::string_view name);

// A name that is safe to create on any common file system; never empty.
std::string sanitize_file_name(std::string_view name);

// The folders of a file sent inside a folder, from its path as the page sends it ("Photos/2024",
// the chosen folder first), each made safe as a file name is; nothing for a path that is
// empty, too long or too deep, or that holds an empty, "." or ".." segment. "\" separates
// as "/" does.
std::optional<std::vector<std::string>> folder_path_segments(std::string_view path);
// Those folders as one text, "/" between them.
std::string joined_folder(const std::vector<std::string>& folder);

// The first of "name", "stem (1).ext", "stem (2).ext", ... that `folder` does not hold.
// A name longer than the file system takes loses characters from its start, never its
// number or extension.
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);
// The same, trying numbers from `next_number` on and leaving it past the one taken.
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name,
                                  std::uint64_t& next_number);

}  // namespace dropvane
