#include "plugins/coffer/coffer_plugin.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"
#include "plugins/coffer/commands.hpp"
#include "plugins/coffer/files.hpp"

namespace dn::plugins::coffer {
namespace {
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;

// Argon2's 19 MiB block comes straight from the system and goes back to it
// when the hash is done: from the allocator it would stay in the worker
// thread's arena. Huge pages, where the system offers them, spare the hash
// most of the page faults of fresh memory and its TLB misses.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

int map_pages(std::uint8_t** memory, std::size_t bytes) {
  const std::size_t span = bytes + kHugePage;
  void* pages = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  // Keep only the huge-page-aligned part: the block starts on a huge page.
  auto* start = static_cast<std::uint8_t*>(pages);
  const std::size_t lead =
      (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (lead > 0) ::munmap(start, lead);
  if (span - lead > bytes) ::munmap(start + lead + bytes, span - lead - bytes);
  *memory = start + lead;
  ::madvise(*memory, bytes, MADV_HUGEPAGE);
  return ARGON2_OK;
}
void unmap_pages(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

using Salt = std::array<std::uint8_t, kSaltBytes>;

std::expected<Salt, Error> read_salt(const std::filesystem::path& path) {
  // Read past 32 bytes only far enough to name the length of a wrong file.
  constexpr std::size_t kReadLimit = 1 << 20;
  auto bytes = read_regular_file(path, kReadLimit);
  if (!bytes && bytes.error().is(ErrorKind::TooLarge))
    return std::unexpected(
        fmt::format("salt file holds more than {} bytes, expected {}", kReadLimit, kSaltBytes));
  if (!bytes && bytes.error().is(ErrorKind::System)) return std::unexpected(bytes.error());
  if (!bytes) return std::unexpected(std::string(kSaltWriteFailed));
  if (bytes->size() != kSaltBytes)
    return std::unexpected(
        fmt::format("salt file holds {} bytes, expected {}", bytes->size(), kSaltBytes));
  Salt salt;
  std::copy(bytes->begin(), bytes->end(), salt.begin());
  return salt;
}

// Puts a fresh salt in place when nothing is at the path: written whole to a
// temporary file first and then linked to the salt file's name, which fails
// when another caller, here or in another process, was first. Either way the
// salt file then holds the salt that every caller uses.
bool place_fresh_salt(const std::filesystem::path& path) {
  if (sodium_init() < 0) return false;
  Salt salt;
  randombytes_buf(salt.data(), salt.size());
  auto temporary = write_temporary_file(path, salt);
  sodium_memzero(salt.data(), salt.size());
  if (!temporary) return false;
  const bool linked = ::link(temporary->c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(temporary->c_str());
  return linked;
}

// Callers in this process take their turn, so that only one of them makes a salt.
std::mutex salt_mutex;

std::expected<Salt, Error> read_or_make_salt(const std::filesystem::path& path) {
  std::lock_guard lock(salt_mutex);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(std::string(kSaltWriteFailed));
    // Nothing there yet; another process may link its salt first, and then
    // that one is read.
    if (!place_fresh_salt(path)) return std::unexpected(std::string(kSaltWriteFailed));
    return read_salt(path);
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return read_salt(path);
  // Something that is no regular file (a folder, a device, a dangling link)
  // is never written through: the salt would not last.
  return std::unexpected(std::string(kSaltWriteFailed));
}

std::expected<SnapshotKey, Error> hash_with_salt(const std::filesystem::path& salt_file,
                                                 const std::string& password) {
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kHashFailed));
  }
  auto salt = read_or_make_salt(salt_file);
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_snapshot_key(password, *salt);
  sodium_memzero(salt->data(), salt->size());
  return key;
}

class CofferPlugin : public WorkerTablePlugin {
 public:
  explicit CofferPlugin(std::filesystem::path salt_file)
      : WorkerTablePlugin(std::string(kPluginName), {}, coffer::command_table()),
        salt_file_(std::move(salt_file)) {}

  std::expected<void, Error> initialize(const AppHandle& app, const Json&) override {
    app.manage(std::make_shared<OpenStores>());
    app.manage(std::make_shared<PasswordHasher>(PasswordHasher{password_hash(salt_file_)}));
    return {};
  }

 private:
  std::filesystem::path salt_file_;
};
}  // namespace

std::expected<SnapshotKey, Error> derive_snapshot_key(std::string_view password,
                                                      std::span<const std::uint8_t> salt) {
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kHashFailed));
  }
  std::expected<SnapshotKey, Error> key(std::in_place);  // returned in place, no copy left
  argon2_context context{};
  context.out = key->data();
  context.outlen = static_cast<std::uint32_t>(key->size());
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = kPasses;
  context.m_cost = kMemoryKiB;
  context.lanes = kLanes;
  context.threads = kLanes;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = map_pages;
  context.free_cbk = unmap_pages;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
    sodium_memzero(key->data(), key->size());
    return std::unexpected(std::string(kHashFailed));
  }
  return key;
}

PasswordHash password_hash(std::filesystem::path salt_file) {
  return [salt_file = std::move(salt_file)](std::string& password) {
    auto key = hash_with_salt(salt_file, password);
    sodium_memzero(password.data(), password.size());
    return key;
  };
}

std::shared_ptr<Plugin> make(std::filesystem::path salt_file) {
  return std::make_shared<CofferPlugin>(std::move(salt_file));
}
}  // namespace dn::plugins::coffer
