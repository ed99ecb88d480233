#pragma once
// The `coffer` plugin: the encrypted secret store. Registering it keeps two
// items in the application's managed state: the table of open stores, empty
// at first, and the password-hash function bound to the salt file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"

namespace dn::plugins::coffer {
inline constexpr std::string_view kPluginName = "coffer";
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::string_view kSaltWriteFailed = "Failed to write salt for Coffer";
inline constexpr std::string_view kHashFailed = "Failed to generate hash for password";

using SnapshotKey = std::array<std::uint8_t, 32>;
// Hashes the password into the snapshot key and overwrites the password with
// zeros, whatever the outcome.
using PasswordHash = std::function<std::expected<SnapshotKey, Error>(std::string& password)>;

struct OpenStore;  // one store opened by the page; defined with the commands

// The open stores by snapshot path, behind one lock.
struct OpenStores {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<OpenStore>> stores;
};

struct PasswordHasher {
  PasswordHash hash;
};

// Argon2id (version 0x13, 19,456 KiB, 2 passes, 1 lane, 32 bytes) of the
// password over the salt; the text of the failure otherwise.
std::expected<SnapshotKey, Error> derive_snapshot_key(std::string_view password,
                                                      std::span<const std::uint8_t> salt);

// derive_snapshot_key (version 0x13, 19,456 KiB, 2 passes, 1 lane, 32 bytes) of the
// password over the 32-byte salt in salt_file. The salt file is read when it
// is a regular file, and made from fresh random bytes when it is missing or
// not a regular file; nothing happens to it until the function is called.
PasswordHash password_hash(std::filesystem::path salt_file);

// The plugin; its initialisation manages OpenStores and a PasswordHasher
// with password_hash(salt_file).
std::shared_ptr<Plugin> make(std::filesystem::path salt_file);
}  // namespace dn::plugins::coffer
