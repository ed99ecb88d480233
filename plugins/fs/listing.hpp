#pragma once
// A folder listing as the page receives it.
#include <dirent.h>

#include <expected>

#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn::plugins::fs {
// The entries in listing order, without "." and ".." and names that are not
// UTF-8: objects of `name`, `isDirectory`, `isFile` and `isSymlink`, links
// not followed. A failing read ends the listing with its system error.
std::expected<OrderedJson, Error> list_entries(DIR* dir);
}  // namespace dn::plugins::fs
